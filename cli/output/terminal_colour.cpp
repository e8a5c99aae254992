// The colour decision and the palette: removed lines red, added green, the bytes that differ in
// reverse video, so that a change of one byte in a long line can be found at a glance.
#include "output/terminal_colour.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnwick {

bool wantColour(ColourChoice choice, bool standardOutputIsTerminal, const char* noColour, const char* term) {
  switch (choice) {
    case ColourChoice::Always: return true;
    case ColourChoice::Never: return false;
    case ColourChoice::Auto: break;
  }
  if (!standardOutputIsTerminal) return false;
  if (noColour != nullptr && noColour[0] != '\0') return false;
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool enableTerminalColour() {
#ifdef _WIN32
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode)) return true;  // a pipe or a file: the bytes go as they are
  // ENABLE_VIRTUAL_TERMINAL_PROCESSING, named here for older headers.
  constexpr DWORD kVirtualTerminal = 0x0004;
  return (mode & kVirtualTerminal) != 0 || SetConsoleMode(output, mode | kVirtualTerminal) != 0;
#else
  return true;
#endif
}

DiffPalette diffPalette(bool colour) {
  DiffPalette palette;
  if (!colour) return palette;
  palette.header = "\033[1m";
  palette.hunk = "\033[36m";
  palette.removed = "\033[31m";
  palette.added = "\033[32m";
  palette.emphasis = "\033[7m";
  palette.deemphasis = "\033[27m";
  palette.reset = "\033[m";
  return palette;
}

}  // namespace tarnwick
