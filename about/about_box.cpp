// The about box: opening, painting, links and clean-up of IDD_ABOUT.
#include "about_box.h"

#include "resource_ids.h"

HWND* AboutWindowSlot = nullptr;
HICON AboutIcon = nullptr;
int AboutPictureChoice = 0;
bool AboutShowBuild = false;
bool AboutPreferProductVersion = false;
std::string AboutMailAddress;
std::string AboutMailSubject;

COLORREF AboutBackColor = 0x00FFA040;  // red 64, green 160, blue 255

std::string DecimalText(unsigned long value)
{
    if (value == 0) return "0";
    std::string digits;
    for (; value != 0; value /= 10) digits.insert(digits.begin(), char('0' + value % 10));
    return digits;
}

std::string HexText(unsigned long value, long minDigits)
{
    std::string digits;
    for (; value != 0; value >>= 4, --minDigits) digits.insert(digits.begin(), "0123456789ABCDEF"[value & 15]);
    if (minDigits > 0) digits.insert(0, std::string::size_type(minDigits), '0');
    return digits;
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDC_ABOUT_OK)) {
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 2);
        return 1;
    }
    if (message == WM_DESTROY && AboutWindowSlot) *AboutWindowSlot = nullptr;
    if (message == WM_INITDIALOG && AboutWindowSlot) *AboutWindowSlot = dialog;
    return 0;
}
