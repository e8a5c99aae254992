// The main dialog: its module state, its dialog procedure and the operations around it.
// Everything here belongs to the user-interface thread; the job's thread reads MainWindow
// and ProgressBar (written once, before any job can start) and reaches the controls only
// through the dialog's job host.
#pragma once

#include <windows.h>

// The longest path the dialog takes, its terminating zero included. Its buffers keep two bytes
// more, so that a text cut at the limit still ends in a zero.
constexpr int kPathCapacity = MAX_PATH;
constexpr int kPathBufferSize = kPathCapacity + 2;

// Module state of the main window, all zero until WM_INITDIALOG.
extern HWND MainWindow;                   // the main dialog; owner of pickers, about box and error boxes
extern HWND ProgressBar;                  // IDC_PROGRESS; shown only while a job runs
extern HWND AboutWindow;                  // the open about box, 0 when none; written by the box itself
extern char PathBuffer[kPathBufferSize];  // the program file's full path, after a drop the dropped path
extern WNDPROC OldGroupProc;              // the group boxes' own window procedure (one class, one value)
extern HANDLE JobThread;                  // the last job thread started; that job closes it
extern DWORD JobThreadId;                 // written, never read

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Makes the window topmost or not, as "Stay On Top" is checked.
void ApplyStayOnTop();
// Opens the about box modally, unless one is open already.
void ShowAboutBox();
