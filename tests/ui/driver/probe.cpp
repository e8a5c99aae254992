// In-process probe for the dialog tests: the driver loads this DLL into Tarnwick.exe and runs
// probeDialog on a thread of its own there, for what only the program's own process can ask
// under Wine: the dialog's base units (MapDialogRect), the controls' fonts and the window's
// icons. It only reads; the window's thread answers the few messages it sends.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource_ids.h"
#include "win32_json.h"

namespace {

constexpr std::size_t kAnswerCapacity = 65536;  // the buffer the driver gives, end included

std::string fontJson(HFONT font) {
  LOGFONTA face = {};
  JsonObject o;
  o.raw("handle", handleJson(font)).flag("system", font == GetStockObject(SYSTEM_FONT));
  if (font && GetObjectA(font, sizeof face, &face))
    o.text("face", face.lfFaceName)
        .number("height", face.lfHeight)
        .number("weight", face.lfWeight)
        .number("charset", face.lfCharSet)
        .number("italic", face.lfItalic);
  return o.str();
}

HFONT fontOf(HWND window) { return reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)); }

std::string report() {
  const HWND main = FindWindowA("#32770", "Tarnwick");
  if (!main) return JsonObject().text("error", "no main window").str();
  RECT units = {0, 0, 4, 8};
  const bool mapped = MapDialogRect(main, &units) != FALSE;
  const auto bigIcon = reinterpret_cast<HICON>(SendMessageA(main, WM_GETICON, ICON_BIG, 0));
  const auto smallIcon = reinterpret_cast<HICON>(SendMessageA(main, WM_GETICON, ICON_SMALL, 0));
  const HICON programIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN));
  ICONINFO info = {};
  BITMAP mask = {};
  if (bigIcon && GetIconInfo(bigIcon, &info)) {
    GetObjectA(info.hbmMask, sizeof mask, &mask);
    DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
  }
  const HWND progress = GetDlgItem(main, IDC_PROGRESS);
  PBRANGE range = {};
  SendMessageA(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));

  std::vector<std::string> controls;
  for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    controls.push_back(JsonObject().number("id", GetDlgCtrlID(child)).raw("font", fontJson(fontOf(child))).str());

  JsonObject o;
  o.raw("base_units", mapped ? jsonList({std::to_string(units.right), std::to_string(units.bottom)}) : "null");
  o.raw("dialog_font", fontJson(fontOf(main)));
  o.flag("big_icon_is_program_icon", bigIcon && bigIcon == programIcon).flag("small_icon", smallIcon != nullptr);
  o.number("big_icon_width", mask.bmWidth).number("big_icon_height", info.hbmColor ? mask.bmHeight : mask.bmHeight / 2);
  o.raw("progress_range", jsonList({std::to_string(range.iLow), std::to_string(range.iHigh)}));
  o.raw("controls", jsonList(controls));
  return o.str();
}

}  // namespace

// The driver passes a buffer of kAnswerCapacity bytes in this process; the answer is one JSON
// text, cut to the buffer if it had to be.
extern "C" __declspec(dllexport) DWORD WINAPI probeDialog(LPVOID buffer) {
  const std::string answer = report();
  const std::size_t length = answer.size() < kAnswerCapacity ? answer.size() : kAnswerCapacity - 1;
  std::memcpy(buffer, answer.data(), length);
  static_cast<char*>(buffer)[length] = '\0';
  return 0;
}
