// The about box: opening, painting, links and clean-up of IDD_ABOUT.
#include "about_box.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "resource_ids.h"

HWND* AboutWindowSlot = nullptr;
HICON AboutIcon = nullptr;
int AboutPictureChoice = 0;
bool AboutShowBuild = false;
bool AboutPreferProductVersion = false;
std::string AboutMailAddress;
std::string AboutMailSubject;

COLORREF AboutBackColor = 0x00FFA040;  // red 64, green 160, blue 255

namespace {

constexpr COLORREF kLowColorBack = 0x00FFFF00;      // red 0, green 255, blue 255: cyan
constexpr COLORREF kTitleHigh = 0x000066FF;         // red 255, green 102, blue 0: orange
constexpr COLORREF kTitleLow = 0x00FF00FF;          // red 255, green 0, blue 255: magenta
constexpr COLORREF kLinkAndShadow = 0x00800000;     // red 0, green 0, blue 128: dark blue
constexpr COLORREF kPlainText = 0x00000000;         // black
constexpr COLORREF kPhotoTransparent = 0x00808000;  // red 0, green 128, blue 128
constexpr COLORREF kLogoTransparent = 0x00C0C0C0;   // red, green and blue 192
constexpr int kHighColorBits = 15;
constexpr int kPictureSize = 32;
constexpr int kTextCapacity = MAX_PATH;  // buffers for the title and the links, their zero included

// A GDI object owned by the box from its opening to its destruction (or by a scope).
struct GdiObject {
  HGDIOBJ handle = nullptr;
  GdiObject() = default;
  explicit GdiObject(HGDIOBJ object) : handle(object) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() { reset(); }
  void reset(HGDIOBJ object = nullptr) {
    if (handle) DeleteObject(handle);
    handle = object;
  }
};

// The display context of a window, released on every way out.
struct WindowDc {
  HWND window;
  HDC dc;
  explicit WindowDc(HWND owner) : window(owner), dc(GetDC(owner)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc) ReleaseDC(window, dc);
  }
};

// A pen selected into a display context for one line; the previous pen returns before the pen dies.
struct SelectedPen {
  HDC dc;
  GdiObject pen;
  HGDIOBJ previous;
  SelectedPen(HDC target, COLORREF color)
      : dc(target), pen(CreatePen(PS_SOLID, 1, color)), previous(SelectObject(target, pen.handle)) {}
  SelectedPen(const SelectedPen&) = delete;
  SelectedPen& operator=(const SelectedPen&) = delete;
  ~SelectedPen() { SelectObject(dc, previous); }
};

// The box's image list: 0 the photo, 1 the logo, 2 the host's icon when it has one.
struct ImageListHandle {
  HIMAGELIST handle = nullptr;
  ImageListHandle() = default;
  ImageListHandle(const ImageListHandle&) = delete;
  ImageListHandle& operator=(const ImageListHandle&) = delete;
  ~ImageListHandle() { reset(); }
  void reset(HIMAGELIST list = nullptr) {
    if (handle) {
      ImageList_Remove(handle, -1);
      ImageList_Destroy(handle);
    }
    handle = list;
  }
};

// State of the open box; there is only ever one. Set afresh by every opening.
int ColorDepth = 0;   // planes x bits per pixel of the screen
GdiObject BackBrush;  // solid brush of AboutBackColor, the dialog's background
ImageListHandle PictureList;
GdiObject TitleFont;
GdiObject LinkFont;
HRGN WindowRegion = nullptr;      // the ellipse; the window owns it once it is set
RECT PictureRect = {};            // the right picture in dialog coordinates
bool PhotoShown = false;          // the right picture shows the photo, not the logo
HCURSOR LinkCursor = nullptr;     // shared system cursor, never destroyed
WNDPROC StaticWndProc = nullptr;  // the link controls' own procedure, the same for both

// The maker's address never stands whole in the program file, so that address harvesters
// scanning the binary do not find it. It reads third, second, first, fourth.
std::string BuiltinMailAddress() {
  const char* const first = ".example";
  const char* const second = "@tarnwick";
  const char* const third = "developers";
  const char* const fourth = ".org";
  std::string address = first;
  address.insert(0, second);
  address.insert(0, third);
  address += fourth;
  return address;
}

bool isLowColor() { return ColorDepth < kHighColorBits; }

struct VersionKey {
  const char* name;
  int control;
};

// Queried in this order; a later key may replace the text of an earlier one on the version line.
constexpr VersionKey VersionKeys[] = {
    {"CompanyName", IDC_ABOUT_COMPANY},
    {"ProductName", IDC_ABOUT_TITLE},
    {"FileDescription", IDC_ABOUT_DESCRIPTION},
    {"FileVersion", IDC_ABOUT_VERSION},
    {"LegalCopyright", IDC_ABOUT_COPYRIGHT},
    {"Comments", IDC_ABOUT_COMMENTS},
    {"Web", IDC_ABOUT_WEB},
    {"ProductVersion", IDC_ABOUT_VERSION},
    {"Partly", IDC_ABOUT_PARTLY},
};
constexpr int kFileVersionKey = 3;
constexpr int kProductVersionKey = 7;

// A version string value, or empty when the key is missing or has no text.
std::string queryVersionString(const std::vector<char>& block, const std::string& path) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, length));
}

void fillFixedVersion(HWND dialog, const std::vector<char>& block) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  std::string line = "Version " + DecimalText(HIWORD(fixed->dwFileVersionMS)) + "." +
                     DecimalText(LOWORD(fixed->dwFileVersionMS)) + " Release " +
                     DecimalText(HIWORD(fixed->dwFileVersionLS)) + " Build " +
                     DecimalText(LOWORD(fixed->dwFileVersionLS));
  SetDlgItemTextA(dialog, IDC_ABOUT_VERSION, line.c_str());
}

std::string translationPrefix(const std::vector<char>& block) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 2 * sizeof(WORD))
    return "080004b0\\";
  const auto* entry = static_cast<const WORD*>(value);
  return HexText(entry[0], 4) + HexText(entry[1], 4) + "\\";
}

// The control a version key fills, or 0 when the key is dropped under the current flags.
int versionKeyControl(int index) {
  // With the fixed version line in place, FileVersion lands on the copyright line, where
  // LegalCopyright (queried next) replaces it in any resource that has one.
  if (index == kFileVersionKey) return AboutShowBuild ? IDC_ABOUT_COPYRIGHT : IDC_ABOUT_VERSION;
  if (index == kProductVersionKey) return !AboutShowBuild && AboutPreferProductVersion ? IDC_ABOUT_VERSION : 0;
  return VersionKeys[index].control;
}

bool versionKeyPrefixed(int index) {
  return !AboutShowBuild && (index == kFileVersionKey || (index == kProductVersionKey && AboutPreferProductVersion));
}

// Fills the texts from the running program's own version resource; what cannot be had stays empty.
void fillVersionTexts(HWND dialog) {
  // A name that fills the whole buffer was cut short, and Windows XP then leaves it without
  // its terminating zero: either way it names no file to read.
  char file[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, file, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  if (size == 0) return;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(file, 0, size, block.data())) return;

  if (AboutShowBuild) fillFixedVersion(dialog, block);
  const std::string prefix = "\\StringFileInfo\\" + translationPrefix(block);
  for (int index = 0; index < int(std::size(VersionKeys)); ++index) {
    std::string value = queryVersionString(block, prefix + VersionKeys[index].name);
    int control = versionKeyControl(index);
    if (value.empty() || control == 0) continue;
    if (versionKeyPrefixed(index)) value.insert(0, "Version: ");
    SetDlgItemTextA(dialog, control, value.c_str());
  }
}

void measureColorDepth(HWND dialog) {
  WindowDc screen(dialog);
  ColorDepth = GetDeviceCaps(screen.dc, PLANES) * GetDeviceCaps(screen.dc, BITSPIXEL);
}

void addMaskedBitmap(HIMAGELIST list, const char* name, COLORREF transparent) {
  GdiObject bitmap(LoadBitmapA(GetModuleHandleA(nullptr), name));
  if (bitmap.handle) ImageList_AddMasked(list, static_cast<HBITMAP>(bitmap.handle), transparent);
}

void createPictureList() {
  PictureList.reset(ImageList_Create(kPictureSize, kPictureSize, ILC_COLORDDB | ILC_MASK, 3, 0));
  addMaskedBitmap(PictureList.handle, "YAPHOTO", kPhotoTransparent);
  addMaskedBitmap(PictureList.handle, "QM_LOGO", kLogoTransparent);
  if (AboutIcon) ImageList_ReplaceIcon(PictureList.handle, -1, AboutIcon);
}

// A font like the system's GUI font with the given changes.
template <typename Change>
HFONT guiFontWith(Change change) {
  LOGFONTA font = {};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  change(font);
  return CreateFontIndirectA(&font);
}

void setFont(HWND dialog, int control, const GdiObject& font) {
  SendDlgItemMessageA(dialog, control, WM_SETFONT, WPARAM(font.handle), 0);
}

void createFonts(HWND dialog) {
  TitleFont.reset(guiFontWith([](LOGFONTA& font) {
    font.lfHeight = 24;
    font.lfWeight = 900;
    lstrcpynA(font.lfFaceName, "Times", LF_FACESIZE);
  }));
  setFont(dialog, IDC_ABOUT_TITLE, TitleFont);
  setFont(dialog, IDC_ABOUT_TITLE_SHADOW, TitleFont);
  LinkFont.reset(guiFontWith([](LOGFONTA& font) { font.lfUnderline = 1; }));
  setFont(dialog, IDC_ABOUT_WEB, LinkFont);
  setFont(dialog, IDC_ABOUT_MAIL, LinkFont);
}

void cutToEllipse(HWND dialog, const RECT& box) {
  WindowRegion = CreateEllipticRgn(0, 0, box.right - box.left, box.bottom - box.top);
  // Once set, the region is the window's; only a region the window refused is ours to delete.
  if (WindowRegion && !SetWindowRgn(dialog, WindowRegion, TRUE)) {
    DeleteObject(WindowRegion);
    WindowRegion = nullptr;
  }
}

// Mirrors the left picture about the box's vertical centre line (the box has no border, so
// screen offsets from its corner are dialog coordinates).
void placePicture(HWND dialog, const RECT& box, const RECT& icon) {
  PictureRect.left = box.right - icon.left - kPictureSize;
  PictureRect.top = icon.top - box.top;
  PictureRect.right = PictureRect.left + kPictureSize;
  PictureRect.bottom = PictureRect.top + kPictureSize;
  MoveWindow(GetDlgItem(dialog, IDC_ABOUT_PICTURE), PictureRect.left, PictureRect.top, kPictureSize, kPictureSize,
             FALSE);
}

void placeTitleShadow(HWND dialog, const char* title) {
  SetDlgItemTextA(dialog, IDC_ABOUT_TITLE_SHADOW, title);
  RECT rect;
  GetWindowRect(GetDlgItem(dialog, IDC_ABOUT_TITLE), &rect);
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  ScreenToClient(dialog, &corners[0]);
  ScreenToClient(dialog, &corners[1]);
  MoveWindow(GetDlgItem(dialog, IDC_ABOUT_TITLE_SHADOW), corners[0].x + 1, corners[0].y + 1,
             corners[1].x - corners[0].x, corners[1].y - corners[0].y, FALSE);
}

// The links show the hand; everything else is the static control's own business.
LRESULT CALLBACK LinkCursorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR) {
    SetCursor(LinkCursor);
    return 0;
  }
  return CallWindowProcA(StaticWndProc, window, message, wParam, lParam);
}

void installLinkCursor(HWND dialog) {
  LinkCursor = LoadCursorA(nullptr, IDC_HAND);
  if (!LinkCursor) LinkCursor = LoadCursorA(nullptr, IDC_UPARROW);
  HWND web = GetDlgItem(dialog, IDC_ABOUT_WEB);
  StaticWndProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(web, GWLP_WNDPROC));
  SetWindowLongPtrA(web, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LinkCursorProc));
  SetWindowLongPtrA(GetDlgItem(dialog, IDC_ABOUT_MAIL), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LinkCursorProc));
}

// The order matters: the mail text before the version texts, the icon's size before the
// ellipse and the mirrored picture, the title's text before the shadow and the subject.
void AboutInitDialog(HWND dialog) {
  if (AboutMailAddress.empty()) AboutMailAddress = BuiltinMailAddress();
  measureColorDepth(dialog);
  if (isLowColor()) AboutBackColor = kLowColorBack;
  BackBrush.reset(CreateSolidBrush(AboutBackColor));
  createPictureList();

  RECT client;
  GetClientRect(dialog, &client);
  SetWindowPos(GetDlgItem(dialog, IDC_ABOUT_BACKGROUND), nullptr, 0, 0, client.right, client.bottom,
               SWP_SHOWWINDOW | SWP_NOZORDER);
  if (AboutWindowSlot) *AboutWindowSlot = dialog;
  createFonts(dialog);
  SetDlgItemTextA(dialog, IDC_ABOUT_MAIL, AboutMailAddress.c_str());
  fillVersionTexts(dialog);

  HWND icon = GetDlgItem(dialog, IDC_ABOUT_ICON);
  SetWindowPos(icon, nullptr, 0, 0, kPictureSize, kPictureSize, SWP_NOZORDER | SWP_NOMOVE);
  RECT iconRect;
  GetWindowRect(icon, &iconRect);
  RECT box;
  GetWindowRect(dialog, &box);
  cutToEllipse(dialog, box);
  placePicture(dialog, box, iconRect);
  PhotoShown = AboutPictureChoice != 0 ? AboutPictureChoice > 0 : (GetTickCount() & 0x80) != 0;

  char title[kTextCapacity] = "";
  GetDlgItemTextA(dialog, IDC_ABOUT_TITLE, title, kTextCapacity);
  if (AboutMailSubject.empty() && title[0]) AboutMailSubject = title;
  placeTitleShadow(dialog, title);
  installLinkCursor(dialog);
  MessageBeep(MB_ICONINFORMATION);
}

void AboutOpenLink(HWND dialog, int control) {
  char text[kTextCapacity] = "";
  GetDlgItemTextA(dialog, control, text, kTextCapacity);
  if (!text[0]) return;
  std::string target = text;
  if (control == IDC_ABOUT_MAIL) target = "mailto:" + target + "?subject=" + AboutMailSubject;
  ShellExecuteA(dialog, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// One pen per row, h + 1 rows: the last row lies just below the visible area.
void drawGradient(HWND background, HDC dc) {
  RECT client;
  GetClientRect(background, &client);
  const int h = client.bottom;
  const int w = client.right;
  if (h <= 0) return;
  for (int y = 0; y <= h; ++y) {
    // Rounded to nearest with halves to even, the processor's default mode.
    BYTE v = BYTE(std::lrint(double(y) / h * 200.0));
    BYTE red = BYTE(v + 20);
    BYTE green = v < 64 ? BYTE(v + 113 + v / 4) : BYTE(216 - v / 2 + v / 8);
    BYTE blue = BYTE(220 - v + v / 4);
    SelectedPen pen(dc, RGB(red, green, blue));
    MoveToEx(dc, 0, y, nullptr);
    LineTo(dc, w, y);
  }
}

COLORREF textColor(int control) {
  switch (control) {
    case IDC_ABOUT_TITLE: return isLowColor() ? kTitleLow : kTitleHigh;
    case IDC_ABOUT_TITLE_SHADOW:
    case IDC_ABOUT_WEB:
    case IDC_ABOUT_MAIL: return kLinkAndShadow;
  }
  return kPlainText;
}

// Every static gets the null brush, so the gradient or the dialog's brush shows behind it.
INT_PTR paintStatic(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  const INT_PTR noFill = reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
  if (id == IDC_ABOUT_BACKGROUND && !isLowColor()) {
    drawGradient(control, dc);
    return noFill;
  }
  SetBkMode(dc, TRANSPARENT);
  if (id == IDC_ABOUT_OK) return noFill;
  SetTextColor(dc, textColor(id));
  if (id == IDC_ABOUT_PICTURE) ImageList_Draw(PictureList.handle, PhotoShown ? 0 : 1, dc, 0, 0, ILD_TRANSPARENT);
  if (id == IDC_ABOUT_ICON) ImageList_Draw(PictureList.handle, 2, dc, 0, 0, ILD_TRANSPARENT);
  return noFill;
}

void swapPicture(HWND dialog) {
  PhotoShown = !PhotoShown;
  RedrawWindow(dialog, &PictureRect, nullptr, RDW_INVALIDATE | RDW_ERASE);
}

INT_PTR aboutCommand(HWND dialog, int control, int code) {
  switch (control) {
    case IDOK: EndDialog(dialog, IDOK); return 1;
    case IDCANCEL:
    case IDC_ABOUT_OK: EndDialog(dialog, IDCANCEL); return 1;
    case IDC_ABOUT_PICTURE:
      if (code == STN_DBLCLK) swapPicture(dialog);
      return 0;
    case IDC_ABOUT_WEB:
    case IDC_ABOUT_MAIL: AboutOpenLink(dialog, control); return 0;
  }
  return 0;
}

// The region stays: the window releases it itself. The cursor is shared and stays too.
void aboutCleanUp() {
  PictureList.reset();
  BackBrush.reset();
  TitleFont.reset();
  LinkFont.reset();
  WindowRegion = nullptr;
  if (AboutWindowSlot) *AboutWindowSlot = nullptr;
  AboutMailAddress.clear();
  AboutMailSubject.clear();
  AboutShowBuild = false;
  AboutPreferProductVersion = false;
}

}  // namespace

std::string DecimalText(unsigned long value) {
  char digits[std::numeric_limits<unsigned long>::digits10 + 1];
  return std::string(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

// Zero has no digits of its own here: it shows only as padding.
std::string HexText(unsigned long value, long minDigits) {
  char digits[std::numeric_limits<unsigned long>::digits / 4];
  char* end = value == 0 ? digits : std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  std::string text(digits, end);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (minDigits > long(text.size())) text.insert(0, std::string::size_type(minDigits - long(text.size())), '0');
  return text;
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: AboutInitDialog(dialog); return 0;
    case WM_COMMAND: return aboutCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    case WM_CTLCOLORDLG: return reinterpret_cast<INT_PTR>(BackBrush.handle);
    case WM_CTLCOLORSTATIC: return paintStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DESTROY: aboutCleanUp(); return 0;
  }
  return 0;
}
