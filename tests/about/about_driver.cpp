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
//   about_driver.exe resource EXE TYPE NAME    a resource's languages and bytes, as hex
//   about_driver.exe version EXE KEY...        the version block as the about box reads it
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resource_ids.h"
#include "win32_json.h"
#include "win32_resources.h"

namespace {

constexpr DWORD kPollMs = 25;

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
  std::printf("%s\n", JsonObject().text("window", handleText(boxes[0])).str().c_str());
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
  return JsonObject()
      .number("kind", kind)
      .flag("equals_ellipse", equal)
      .raw("bounds", rectJson(bounds))
      .number("rects", rects)
      .str();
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

  JsonObject out;
  out.text("window", handleText(box)).number("process", process).raw("rect", rectJson(rect));
  out.raw("client", rectJson(client)).number("style", GetWindowLongA(box, GWL_STYLE));
  out.number("exstyle", GetWindowLongA(box, GWL_EXSTYLE)).text("caption", windowText(box));
  out.number("screen_depth", depth).text("owner", handleText(GetWindow(box, GW_OWNER)));
  out.raw("region", regionJson(box, rect));
  std::vector<std::string> children;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT place;
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&place), 2);
    JsonObject item;
    item.number("id", GetDlgCtrlID(child)).text("class", className(child));
    item.number("style", GetWindowLongA(child, GWL_STYLE)).number("exstyle", GetWindowLongA(child, GWL_EXSTYLE));
    item.raw("rect", rectJson(place)).flag("visible", IsWindowVisible(child) != FALSE);
    children.push_back(item.text("text", windowText(child)).str());
  }
  std::printf("%s\n", out.raw("children", jsonList(children)).str().c_str());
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
  JsonObject out;
  out.text("window", handleText(dialog)).raw("rect", rectJson(rect)).flag("enabled", IsWindowEnabled(dialog) != FALSE);
  out.raw("free_client", jsonList({std::to_string(point.x), std::to_string(point.y)}));
  out.raw("free_screen", jsonList({std::to_string(screen.x), std::to_string(screen.y)}));
  std::printf("%s\n", out.str().c_str());
  return 0;
}

int printed(const JsonAnswer& answer) {
  if (!answer.error.empty()) {
    std::fprintf(stderr, "%s\n", answer.error.c_str());
    return 1;
  }
  std::printf("%s\n", answer.json.c_str());
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: about_driver.exe find|count|dump|wait-gone|main|command|post|sync|gdi|resource|version ...\n");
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
  if (verb == "resource") return printed(resourceJson(arg(2), arg(3), arg(4)));
  if (verb == "version")
    return printed(versionJson(arg(2), std::vector<std::string>(argv + std::min(argc, 3), argv + argc)));
  return usage();
}
