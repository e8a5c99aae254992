// The other two ways to fill the three file fields: the system's Open and Save As dialogs
// behind the arrow buttons, and files dropped from the shell on the group boxes.
// User-interface thread only; both write nothing but an edit field's text and PathBuffer.
#pragma once

#include <windows.h>

// Opens the Open dialog (or, for IDC_OUTPUT_FILE, Save As) for the edit field with this id
// and puts the chosen full path into it; a cancelled dialog changes nothing.
void BrowseForFile(int editId);

// Window procedure of the three group boxes: a drop fills the group's edit field (group id
// + 1) with the first dropped path and leaves that path in PathBuffer.
LRESULT CALLBACK GroupDropProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
