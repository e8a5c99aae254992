// The main dialog: first display, show/hide rules, stay on top, the private messages of the
// job and the about box. One switch on the message; each case hands over to a named function.
#include "main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>

#include "about_box.h"
#include "dialog_job.h"
#include "file_pickers.h"
#include "resource_ids.h"

HWND MainWindow = nullptr;
HWND ProgressBar = nullptr;
HWND AboutWindow = nullptr;
char PathBuffer[kPathBufferSize] = {};
WNDPROC OldGroupProc = nullptr;
HANDLE JobThread = nullptr;
DWORD JobThreadId = 0;

namespace {

// Which controls each mode shows. The two rows of the Input group share one line, and
// "Ring" and the replacement's browse button only make sense for a replacement file.
constexpr int kTextRow[] = {IDC_FIND_LABEL, IDC_FIND_TEXT};
constexpr int kBracketsRow[] = {IDC_INCLUDE, IDC_BEGIN_LABEL, IDC_BEGIN_TEXT, IDC_END_LABEL, IDC_END_TEXT};
constexpr int kFileSourceOnly[] = {IDC_RING, IDC_REPLACE_BROWSE};
constexpr int kBrowseFonts[] = {IDC_INPUT_BROWSE, IDC_REPLACE_BROWSE, IDC_OUTPUT_BROWSE};
constexpr int kGroupBoxes[] = {IDC_INPUT_GROUP, IDC_REPLACE_GROUP, IDC_OUTPUT_GROUP};

template <std::size_t N>
void setShown(const int (&ids)[N], bool shown) {
  for (int id : ids) ShowWindow(GetDlgItem(MainWindow, id), shown ? SW_SHOW : SW_HIDE);
}

void showTextMode() {
  setShown(kBracketsRow, false);
  setShown(kTextRow, true);
}

void showBracketsMode() {
  setShown(kBracketsRow, true);
  setShown(kTextRow, false);
}

HINSTANCE programModule() { return GetModuleHandleA(nullptr); }

void initDialog(HWND dialog) {
  MainWindow = dialog;
  AboutWindow = nullptr;
  SendMessageA(dialog, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadIconA(programModule(), MAKEINTRESOURCEA(IDI_MAIN))));
  // The arrow buttons take the system font; the other controls keep the dialog's.
  const HGDIOBJ systemFont = GetStockObject(SYSTEM_FONT);
  for (int id : kBrowseFonts) SendDlgItemMessageA(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(systemFont), 0);

  CheckRadioButton(dialog, IDC_MODE_TEXT, IDC_MODE_BRACKETS, IDC_MODE_TEXT);
  CheckRadioButton(dialog, IDC_SOURCE_STRING, IDC_SOURCE_FILE, IDC_SOURCE_FILE);
  CheckRadioButton(dialog, IDC_OUT_REWRITE, IDC_OUT_APPEND, IDC_OUT_REWRITE);
  CheckDlgButton(dialog, IDC_INCLUDE, BST_CHECKED);
  CheckDlgButton(dialog, IDC_UNCHANGED, BST_CHECKED);
  setShown(kBracketsRow, false);
  SetFocus(GetDlgItem(dialog, IDC_INPUT_GROUP));

  ProgressBar = GetDlgItem(dialog, IDC_PROGRESS);
  ShowWindow(ProgressBar, SW_HIDE);
  SendMessageA(ProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SetWindowLongA(ProgressBar, GWL_STYLE, GetWindowLongA(ProgressBar, GWL_STYLE) | PBS_SMOOTH);

  // The pickers start from here until a drop replaces it: the program file's full path.
  char moduleName[kPathBufferSize] = {};
  GetModuleFileNameA(nullptr, moduleName, kPathBufferSize);
  GetFullPathNameA(moduleName, kPathBufferSize, PathBuffer, nullptr);

  // The three group boxes are of one class and had one procedure, so one saved value serves.
  for (int id : kGroupBoxes) {
    const HWND group = GetDlgItem(dialog, id);
    DragAcceptFiles(group, TRUE);
    const LONG_PTR previous = SetWindowLongPtrA(group, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GroupDropProc));
    if (id == IDC_INPUT_GROUP) OldGroupProc = reinterpret_cast<WNDPROC>(previous);
  }
}

void command(HWND dialog, int id) {
  switch (id) {
    case IDOK: StartJob(); break;
    case IDC_EXIT: SendMessageA(dialog, WM_CLOSE, 0, 0); break;
    // Each browse button's id is one more than its edit field's.
    case IDC_INPUT_BROWSE:
    case IDC_REPLACE_BROWSE:
    case IDC_OUTPUT_BROWSE: BrowseForFile(id - 1); break;
    case IDC_MODE_TEXT: showTextMode(); break;
    case IDC_MODE_BRACKETS: showBracketsMode(); break;
    case IDC_SOURCE_STRING: setShown(kFileSourceOnly, false); break;
    case IDC_SOURCE_FILE: setShown(kFileSourceOnly, true); break;
    case IDC_STAY_ON_TOP: ApplyStayOnTop(); break;
    default: break;
  }
}

void closeDialog(HWND dialog) {
  RequestJobStop();
  EndDialog(dialog, 0);
}

}  // namespace

void ApplyStayOnTop() {
  const bool onTop = SendDlgItemMessageA(MainWindow, IDC_STAY_ON_TOP, BM_GETCHECK, 0, 0) == BST_CHECKED;
  SetWindowPos(MainWindow, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void ShowAboutBox() {
  if (AboutWindow) return;
  AboutWindowSlot = &AboutWindow;
  AboutIcon = LoadIconA(programModule(), MAKEINTRESOURCEA(IDI_MAIN));  // shared: never destroyed
  AboutPictureChoice = -1;                                             // the logo first
  DialogBoxParamA(programModule(), MAKEINTRESOURCEA(IDD_ABOUT), MainWindow, AboutDialogProc, 0);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: initDialog(dialog); break;  // FALSE keeps the focus on the Input group
    case WM_COMMAND: command(dialog, LOWORD(wParam)); break;
    case WM_CLOSE: closeDialog(dialog); break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP: ShowAboutBox(); break;
    case UM_PROGRESS: SendMessageA(ProgressBar, PBM_SETPOS, wParam, 0); break;
    case UM_FOCUSCONTROL: SetFocus(reinterpret_cast<HWND>(wParam)); break;
    default: break;
  }
  return FALSE;
}
