// Colour on the terminal: whether to use it (--color, NO_COLOR, TERM) and the escape sequences a
// diff is painted with. Main thread only for enableTerminalColour; the rest is pure.
#pragma once

#include <string>

namespace tarnwick {

enum class ColourChoice { Auto, Always, Never };

// Auto colours a terminal, unless NO_COLOR is set to anything but "" or TERM is "dumb"; the
// option given on the command line wins over the environment. Null means "not set".
bool wantColour(ColourChoice choice, bool standardOutputIsTerminal, const char* noColour, const char* term);

// Lets the console show escape sequences (Windows 10 and later); false where it cannot, and
// then nothing should be coloured. Always true on POSIX.
bool enableTerminalColour();

// What a diff is painted with; every text empty when colour is off.
struct DiffPalette {
  std::string header;      // the ---/+++ lines
  std::string hunk;        // the @@ lines
  std::string removed;     // a line taken out
  std::string added;       // a line put in
  std::string emphasis;    // the bytes that differ inside a changed line
  std::string deemphasis;  // back to the line's own colour
  std::string reset;
};

DiffPalette diffPalette(bool colour);

}  // namespace tarnwick
