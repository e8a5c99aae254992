// The about box: a borderless, elliptic modal dialog with the program's version texts.
// Only the user-interface thread calls into it; one box at a time, which is the host's duty.
// The host fills the settings below, then runs IDD_ABOUT with AboutDialogProc.
#pragma once

#include <windows.h>

#include <string>

// Host settings. The two flags and the two texts are reset when a box is destroyed.
extern HWND* AboutWindowSlot;           // receives the box's window while it is open, 0 after
extern HICON AboutIcon;                 // left picture; copied, never kept or destroyed
extern int AboutPictureChoice;          // > 0 photo first, < 0 logo first, 0 by the tick count
extern bool AboutShowBuild;             // version line from the fixed version numbers
extern bool AboutPreferProductVersion;  // version line from ProductVersion when there is one
extern std::string AboutMailAddress;    // empty: the built-in address
extern std::string AboutMailSubject;    // empty: the title text

extern COLORREF AboutBackColor;

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

std::string DecimalText(unsigned long value);
std::string HexText(unsigned long value, long minDigits);
