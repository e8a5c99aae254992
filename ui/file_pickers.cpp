// The Open and Save As dialogs behind the arrow buttons and the drop target on the group boxes.
#include "file_pickers.h"

#include <commdlg.h>
#include <shellapi.h>

#include <vector>

#include "main_window.h"
#include "resource_ids.h"

namespace {

// The full record, with pvReserved, dwReserved and FlagsEx.
static_assert(sizeof(OPENFILENAMEA) == 88, "OPENFILENAMEA without the Windows 2000 fields");

// Description and pattern pairs, ended by an empty string. The descriptions are Russian,
// kept as Windows-1251 bytes and handed unchanged to the ANSI dialog:
// "Текстовые файлы(*.txt)" (text files) and "Все файлы(*.*)" (all files).
constexpr char kFilter[] =
    "\xD2\xE5\xEA\xF1\xF2\xEE\xE2\xFB\xE5 \xF4\xE0\xE9\xEB\xFB(*.txt)\0*.TXT\0"
    "\xC2\xF1\xE5 \xF4\xE0\xE9\xEB\xFB(*.*)\0*.*\0";

constexpr int kNameBuffer = kPathBufferSize;
constexpr DWORD kNameCapacity = kPathCapacity;  // what the dialog is told it may write
constexpr UINT kDropCapacity = kPathCapacity;   // the dropped path, terminating zero included

}  // namespace

void BrowseForFile(int editId) {
  const HWND edit = GetDlgItem(MainWindow, editId);
  std::vector<char> name(kNameBuffer, '\0');
  GetWindowTextA(edit, name.data(), kNameBuffer);

  OPENFILENAMEA request = {};
  request.lStructSize = sizeof request;
  request.hwndOwner = MainWindow;
  request.lpstrFilter = kFilter;
  request.nFilterIndex = 1;
  request.lpstrFile = name.data();
  request.nMaxFile = kNameCapacity;
  request.lpstrInitialDir = PathBuffer;
  request.lpstrDefExt = "txt";

  BOOL chosen;
  if (editId == IDC_OUTPUT_FILE) {
    request.Flags = OFN_OVERWRITEPROMPT;
    chosen = GetSaveFileNameA(&request);
  } else {
    request.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    chosen = GetOpenFileNameA(&request);
  }
  if (chosen) SetWindowTextA(edit, name.data());
}

LRESULT CALLBACK GroupDropProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DROPFILES) return CallWindowProcA(OldGroupProc, window, message, wParam, lParam);
  const HDROP drop = reinterpret_cast<HDROP>(wParam);
  // Only the first item counts; a folder's path is taken like a file's.
  DragQueryFileA(drop, 0, PathBuffer, kDropCapacity);
  SetWindowTextA(GetDlgItem(MainWindow, GetDlgCtrlID(window) + 1), PathBuffer);
  DragFinish(drop);
  return 0;
}
