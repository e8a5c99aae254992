// UTF-16 text searched in its own bytes: line ends and matches only where a code unit begins
// (an even offset from the text's start), in the byte order the file was written in. Pure
// functions on the caller's bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/line_rewriter.h"

namespace tarnwick {

// The byte order of the file's code units.
struct UnitOrder {
  bool bigEndian = false;
};

inline std::uint16_t unitAt(const char* at, UnitOrder order) {
  const auto first = static_cast<unsigned char>(at[0]);
  const auto second = static_cast<unsigned char>(at[1]);
  return static_cast<std::uint16_t>(order.bigEndian ? (first << 8) | second : (second << 8) | first);
}

inline bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The first LF unit in [from, end), both a whole number of units from the text's start; end
// when there is none.
const char* findLineFeedUnit(const char* from, const char* end, UnitOrder order);

// The last LF unit in [from, end), or nullptr.
const char* findLastLineFeedUnit(const char* from, const char* end, UnitOrder order);

// How many LF units [from, end) holds.
std::uint64_t countLineFeedUnits(const char* from, const char* end, UnitOrder order);

// The first occurrence of needle in text that begins a unit, at or after the even offset
// `from`; npos when there is none or the needle is empty.
std::size_t findUnits(std::string_view text, std::string_view needle, std::size_t from);

// As findMatchFrom, on a line of whole units: every marker begins a unit.
bool findUnitMatchFrom(const LineRewriter& rule, std::string_view line, std::size_t from, MatchSpan& span,
                       std::size_t& resume);

// A line of whole units in UTF-8, for a matcher that works on UTF-8. A lone surrogate becomes
// U+FFFD and is counted in lone.
struct Utf8View {
  std::string_view text;  // in bytes, until the next view
  std::size_t lone = 0;
  // Only grows: a line's worst case is reserved without clearing what the last line left.
  std::string bytes;
};
void viewAsUtf8(std::string_view line, UnitOrder order, Utf8View& view);

// Appends the code point as UTF-8.
void appendUtf8(std::uint32_t point, std::string& out);

// A stream of units as UTF-8, for a rewriter that works on UTF-8 across lines: appends the
// whole units of `units` (a lone surrogate in the three bytes UTF-8 would give it, which no valid
// UTF-8 holds, so that no match takes it and it is written back as it was). A high surrogate at
// the end waits for its partner unless atEnd. Gives how many bytes of `units` were taken.
std::size_t appendUnitsAsUtf8(std::string_view units, UnitOrder order, bool atEnd, std::string& out);

// The reverse of appendUnitsAsUtf8: the UTF-8 text as units; a sequence cut short at the end
// waits for its rest. Gives how many bytes were taken, or npos at a byte that begins no
// character, which has no form in units (nor has a lone surrogate, unless loneAllowed).
std::size_t appendUtf8AsUnits(std::string_view utf8, UnitOrder order, std::string& out, bool loneAllowed = true);

// How many bytes the whole units of `units` take in UTF-8 (a lone surrogate the three of U+FFFD).
std::uint64_t utf8SizeOfUnits(std::string_view units, UnitOrder order);

// How many units the UTF-8 text (as appendUnitsAsUtf8 writes it) takes.
std::uint64_t unitsOfUtf8(std::string_view utf8);

// The same for text[from, to), reading only within text: the few bytes between two matches are
// counted in one 16-byte group of the text around them.
std::uint64_t unitsOfUtf8Within(std::string_view text, std::size_t from, std::size_t to);

// True when every surrogate of the whole units of `units` stands in a pair.
bool surrogatesPaired(std::string_view units, UnitOrder order);

// True when the text holds a LF unit: such a find text or marker never lies within a line.
bool holdsLineFeedUnit(std::string_view text, UnitOrder order);

}  // namespace tarnwick
