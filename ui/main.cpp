// Entry point of Tarnwick.exe: the main dialog, modal and ownerless, then the end of the process.
#include <windows.h>

#include "dialog_job.h"
#include "main_window.h"
#include "resource_ids.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The progress bar's class comes from here; the manifest selects version 6. Never freed.
  LoadLibraryA("comctl32.dll");
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
  WaitForJobEnd();
  ExitProcess(0);
}
