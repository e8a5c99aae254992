// A test driver for the about box: a second Win32 process that finds the box (in the test host
// or in Tarnwick.exe), reads its window, controls and region, reads the template and pictures
// from a program file, and posts messages. It prints JSON on standard output for the test
// script and exits with 1 when what it waits for does not come.
//
//   about_driver.exe find TIMEOUT_MS           the box's window, once one is shown
//   about_driver.exe count                     how many about boxes are shown
//   about_driver.exe dump HWND                 window, region and the controls in child order
//   about_driver.exe wait-gone HWND TIMEOUT_MS until the window is destroyed
//   about_driver.exe main TIMEOUT_MS           Tarnwick's main dialog and a free point on it
//   about_driver.exe command HWND ID           posts WM_COMMAND with ID (notification code 0)
//   about_driver.exe post HWND MSG X Y         posts a mouse message at client point X, Y
//   about_driver.exe sync HWND                 returns once the window's thread has caught up
//   about_driver.exe gdi PID                   GetGuiResources of a process, with the last error
//   about_driver.exe resources EXE             the IDD_ABOUT template, the two bitmaps and the
//                                              version block of EXE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resource_ids.h"

namespace {

constexpr LANGID kAboutLanguage = MAKELANGID(0x19, 0x01);  // 1049
constexpr DWORD kPollMs = 25;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string number(long long value) { return std::to_string(value); }

std::string rectJson(const RECT& rect) {
  return "[" + number(rect.left) + "," + number(rect.top) + "," + number(rect.right) + "," + number(rect.bottom) + "]";
}

std::string handleText(HWND window) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)));
  return text;
}

HWND parseWindow(const char* text) { return reinterpret_cast<HWND>(std::strtoul(text, nullptr, 16)); }

std::string className(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string windowText(HWND window) {
  char text[1024] = "";
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                      &ignored);
  return text;
}

bool isAboutBox(HWND window) {
  if (!IsWindowVisible(window) || className(window) != "#32770") return false;
  HWND ok = GetDlgItem(window, IDC_ABOUT_OK);
  return ok && GetDlgItem(window, IDC_ABOUT_BACKGROUND) && className(ok) == "Static" && windowText(ok) == "OK";
}

BOOL CALLBACK collectAboutBox(HWND window, LPARAM list) {
  if (isAboutBox(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::vector<HWND> aboutBoxes() {
  std::vector<HWND> found;
  EnumWindows(collectAboutBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

template <typename Ready>
bool waitFor(DWORD timeoutMs, Ready ready) {
  DWORD start = GetTickCount();
  while (!ready()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(kPollMs);
  }
  return true;
}

int findBox(DWORD timeoutMs) {
  std::vector<HWND> boxes;
  if (!waitFor(timeoutMs, [&] { return !(boxes = aboutBoxes()).empty(); })) {
    std::fprintf(stderr, "no about box within %lu ms\n", timeoutMs);
    return 1;
  }
  std::printf("{\"window\": %s}\n", quoted(handleText(boxes[0])).c_str());
  return 0;
}

// A region owned by this scope.
struct Region {
  HRGN handle;
  explicit Region(HRGN region) : handle(region) {}
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region() {
    if (handle) DeleteObject(handle);
  }
};

std::string regionJson(HWND window, const RECT& box) {
  Region region(CreateRectRgn(0, 0, 0, 0));
  int kind = GetWindowRgn(window, region.handle);
  Region ellipse(CreateEllipticRgn(0, 0, box.right - box.left, box.bottom - box.top));
  RECT bounds = {};
  GetRgnBox(region.handle, &bounds);
  DWORD size = GetRegionData(region.handle, 0, nullptr);
  std::vector<char> data(size ? size : sizeof(RGNDATAHEADER));
  DWORD rects = 0;
  if (size && GetRegionData(region.handle, size, reinterpret_cast<RGNDATA*>(data.data())))
    rects = reinterpret_cast<RGNDATA*>(data.data())->rdh.nCount;
  // Compared by area: the window manager may hand the region back split into other rectangles.
  Region difference(CreateRectRgn(0, 0, 0, 0));
  bool equal = kind != ERROR && CombineRgn(difference.handle, region.handle, ellipse.handle, RGN_XOR) == NULLREGION;
  return "{\"kind\": " + number(kind) + ", \"equals_ellipse\": " + (equal ? "true" : "false") +
         ", \"bounds\": " + rectJson(bounds) + ", \"rects\": " + number(rects) + "}";
}

int dump(HWND box) {
  if (!IsWindow(box)) {
    std::fprintf(stderr, "no window %p\n", static_cast<void*>(box));
    return 1;
  }
  RECT rect, client;
  GetWindowRect(box, &rect);
  GetClientRect(box, &client);
  DWORD process = 0;
  GetWindowThreadProcessId(box, &process);
  HDC screen = GetDC(nullptr);
  int depth = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);

  std::string out = "{\"window\": " + quoted(handleText(box)) + ", \"process\": " + number(process) +
                    ", \"rect\": " + rectJson(rect) + ", \"client\": " + rectJson(client) +
                    ", \"style\": " + number(GetWindowLongA(box, GWL_STYLE)) +
                    ", \"exstyle\": " + number(GetWindowLongA(box, GWL_EXSTYLE)) +
                    ", \"caption\": " + quoted(windowText(box)) + ", \"screen_depth\": " + number(depth) +
                    ", \"owner\": " + quoted(handleText(GetWindow(box, GW_OWNER))) +
                    ", \"region\": " + regionJson(box, rect) + ", \"children\": [";
  bool first = true;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT place;
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&place), 2);
    out += std::string(first ? "" : ", ") + "{\"id\": " + number(GetDlgCtrlID(child)) +
           ", \"class\": " + quoted(className(child)) + ", \"style\": " + number(GetWindowLongA(child, GWL_STYLE)) +
           ", \"exstyle\": " + number(GetWindowLongA(child, GWL_EXSTYLE)) + ", \"rect\": " + rectJson(place) +
           ", \"visible\": " + (IsWindowVisible(child) ? "true" : "false") +
           ", \"text\": " + quoted(windowText(child)) + "}";
    first = false;
  }
  std::printf("%s]}\n", out.c_str());
  return 0;
}

// Tarnwick's main dialog: the top-level dialog with the "Go!" button.
BOOL CALLBACK findMainDialog(HWND window, LPARAM result) {
  HWND go = GetDlgItem(window, IDOK);
  if (className(window) == "#32770" && IsWindowVisible(window) && go && windowText(go) == "Go!") {
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
  }
  return TRUE;
}

HWND mainDialog() {
  HWND found = nullptr;
  EnumWindows(findMainDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// A client point of the dialog that no visible child covers, near the middle of the bottom
// row of its surface, so that a click there reaches the dialog window itself.
bool freePoint(HWND dialog, POINT& point) {
  RECT client;
  GetClientRect(dialog, &client);
  for (int y = client.bottom - 2; y > client.bottom / 2; y -= 2)
    for (int dx = 0; dx < client.right / 2; dx += 2)
      for (int x : {client.right / 2 - dx, client.right / 2 + dx}) {
        POINT candidate = {x, y};
        if (ChildWindowFromPointEx(dialog, candidate, CWP_SKIPINVISIBLE) == dialog) {
          point = candidate;
          return true;
        }
      }
  return false;
}

int findMain(DWORD timeoutMs) {
  HWND dialog = nullptr;
  if (!waitFor(timeoutMs, [&] { return (dialog = mainDialog()) != nullptr; })) {
    std::fprintf(stderr, "no Tarnwick main dialog within %lu ms\n", timeoutMs);
    return 1;
  }
  POINT point = {};
  if (!freePoint(dialog, point)) {
    std::fprintf(stderr, "no free point on the main dialog\n");
    return 1;
  }
  POINT screen = point;
  ClientToScreen(dialog, &screen);
  RECT rect;
  GetWindowRect(dialog, &rect);
  std::printf(
      "{\"window\": %s, \"rect\": %s, \"enabled\": %s, \"free_client\": [%ld, %ld], \"free_screen\": [%ld, %ld]}\n",
      quoted(handleText(dialog)).c_str(), rectJson(rect).c_str(), IsWindowEnabled(dialog) ? "true" : "false", point.x,
      point.y, screen.x, screen.y);
  return 0;
}

std::string wideText(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) out += *text < 0x80 ? char(*text) : '?';
  return out;
}

// A name or ordinal in a dialog template; moves past it.
std::string nameOrOrdinal(const WORD*& cursor) {
  if (*cursor == 0xFFFF) {
    std::string ordinal = "#" + number(cursor[1]);
    cursor += 2;
    return ordinal;
  }
  std::string name = wideText(reinterpret_cast<const WCHAR*>(cursor));
  while (*cursor) ++cursor;
  ++cursor;
  return name;
}

const WORD* alignToDword(const WORD* cursor) {
  return reinterpret_cast<const WORD*>((reinterpret_cast<UINT_PTR>(cursor) + 3) & ~UINT_PTR(3));
}

std::string templateJson(HMODULE module) {
  HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(IDD_ABOUT), kAboutLanguage);
  if (!found) return "null";
  const auto* header = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, found)));
  // A DIALOGEX template starts with version 1 and signature 0xFFFF where the style would be.
  bool extended = HIWORD(header->style) == 0xFFFF;
  std::string out = "{\"extended\": " + std::string(extended ? "true" : "false");
  if (extended) return out + "}";
  const WORD* cursor = reinterpret_cast<const WORD*>(header + 1);
  std::string menu = nameOrOrdinal(cursor);
  std::string dialogClass = nameOrOrdinal(cursor);
  std::string title = nameOrOrdinal(cursor);
  out += ", \"style\": " + number(header->style) + ", \"exstyle\": " + number(header->dwExtendedStyle) +
         ", \"x\": " + number(header->x) + ", \"y\": " + number(header->y) + ", \"cx\": " + number(header->cx) +
         ", \"cy\": " + number(header->cy) + ", \"menu\": " + quoted(menu) + ", \"class\": " + quoted(dialogClass) +
         ", \"title\": " + quoted(title);
  if (header->style & DS_SETFONT) {
    out += ", \"point_size\": " + number(*cursor++);
    out += ", \"face\": " + quoted(nameOrOrdinal(cursor));
  }
  out += ", \"items\": [";
  for (int i = 0; i < header->cdit; ++i) {
    cursor = alignToDword(cursor);
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(cursor);
    cursor = reinterpret_cast<const WORD*>(item + 1);
    std::string itemClass = nameOrOrdinal(cursor);
    std::string text = nameOrOrdinal(cursor);
    WORD extra = *cursor++;
    cursor = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(cursor) + extra);
    out += std::string(i ? ", " : "") + "{\"id\": " + number(item->id) + ", \"class\": " + quoted(itemClass) +
           ", \"text\": " + quoted(text) + ", \"style\": " + number(item->style) +
           ", \"exstyle\": " + number(item->dwExtendedStyle) + ", \"x\": " + number(item->x) +
           ", \"y\": " + number(item->y) + ", \"cx\": " + number(item->cx) + ", \"cy\": " + number(item->cy) + "}";
  }
  return out + "]}";
}

std::string bitmapJson(HMODULE module, const char* name) {
  HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(2), name, kAboutLanguage);
  if (!found) return "null";
  const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, found)));
  const auto* colours = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + info->biSize);
  int used = info->biBitCount <= 8 ? (info->biClrUsed ? int(info->biClrUsed) : 1 << info->biBitCount) : 0;
  std::string out = "{\"width\": " + number(info->biWidth) + ", \"height\": " + number(info->biHeight) +
                    ", \"bits\": " + number(info->biBitCount) + ", \"palette\": [";
  for (int i = 0; i < used; ++i)
    out += std::string(i ? ", " : "") + "[" + number(colours[i].rgbRed) + "," + number(colours[i].rgbGreen) + "," +
           number(colours[i].rgbBlue) + "]";
  return out + "]}";
}

// The program file's version block: the fixed numbers, the first translation and the string
// values of the table it names (of "080004b0" without one).
std::string versionJson(const char* file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoA(file, 0, size, block.data())) return "null";
  void* value = nullptr;
  UINT length = 0;
  std::string out = "{";
  if (VerQueryValueA(block.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    out += "\"file_version\": [" + number(HIWORD(fixed->dwFileVersionMS)) + "," +
           number(LOWORD(fixed->dwFileVersionMS)) + "," + number(HIWORD(fixed->dwFileVersionLS)) + "," +
           number(LOWORD(fixed->dwFileVersionLS)) + "], ";
  }
  std::string table = "080004b0";
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    const WORD* entry = static_cast<const WORD*>(value);
    out += "\"translation\": [" + number(entry[0]) + "," + number(entry[1]) + "], ";
    char name[16];
    std::snprintf(name, sizeof name, "%04X%04X", entry[0], entry[1]);
    table = name;
  }
  out += "\"table\": " + quoted(table) + ", \"strings\": {";
  bool first = true;
  for (const char* key :
       {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "LegalTrademarks",
        "OriginalFilename", "ProductName", "ProductVersion", "Comments", "Web", "Partly"}) {
    std::string path = "\\StringFileInfo\\" + table + "\\" + key;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || length == 0) continue;
    out += std::string(first ? "" : ", ") + quoted(key) + ": " + quoted(static_cast<const char*>(value));
    first = false;
  }
  return out + "}}";
}

int resources(const char* file) {
  HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fprintf(stderr, "cannot load %s as data (error %lu)\n", file, GetLastError());
    return 1;
  }
  std::printf("{\"template\": %s, \"photo\": %s, \"logo\": %s, \"version\": %s}\n", templateJson(module).c_str(),
              bitmapJson(module, "YAPHOTO").c_str(), bitmapJson(module, "QM_LOGO").c_str(), versionJson(file).c_str());
  FreeLibrary(module);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: about_driver.exe find|count|dump|wait-gone|main|command|post|sync|gdi|resources ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string verb = argv[1];
  auto arg = [&](int i) { return i < argc ? argv[i] : "0"; };
  if (verb == "find") return findBox(std::strtoul(arg(2), nullptr, 10));
  if (verb == "count") {
    std::printf("{\"count\": %u}\n", unsigned(aboutBoxes().size()));
    return 0;
  }
  if (verb == "dump") return dump(parseWindow(arg(2)));
  if (verb == "wait-gone") {
    HWND window = parseWindow(arg(2));
    if (waitFor(std::strtoul(arg(3), nullptr, 10), [&] { return !IsWindow(window); })) return 0;
    std::fprintf(stderr, "window %s still there\n", arg(2));
    return 1;
  }
  if (verb == "main") return findMain(std::strtoul(arg(2), nullptr, 10));
  if (verb == "command")
    return PostMessageA(parseWindow(arg(2)), WM_COMMAND, std::strtoul(arg(3), nullptr, 10), 0) ? 0 : 1;
  if (verb == "post")
    return PostMessageA(parseWindow(arg(2)), std::strtoul(arg(3), nullptr, 0), 0,
                        MAKELPARAM(std::atoi(arg(4)), std::atoi(arg(5))))
               ? 0
               : 1;
  if (verb == "sync") {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(parseWindow(arg(2)), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored) ? 0 : 1;
  }
  if (verb == "gdi") {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, std::strtoul(arg(2), nullptr, 10));
    SetLastError(0xDEADBEEF);
    DWORD count = process ? GetGuiResources(process, GR_GDIOBJECTS) : 0;
    DWORD error = GetLastError();
    if (process) CloseHandle(process);
    std::printf("{\"count\": %lu, \"error\": %lu}\n", count, error);
    return 0;
  }
  if (verb == "resources") return resources(arg(2));
  return usage();
}
