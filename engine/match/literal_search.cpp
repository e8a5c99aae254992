// Finding a literal in a line, exactly or with ASCII case folding, and with the word rule.
#include "match/literal_search.h"

#include <cstring>

#include "match/byte_search.h"

namespace tarnwick {

namespace {

// Exact bytes: a place is compared whole only where the first and the last byte agree.
std::size_t findExact(std::string_view needle, std::string_view line, std::size_t from) {
  const std::size_t last = needle.size() - 1;
  const char* const base = line.data();
  const char* const stop = base + (line.size() - last);
  const char* at = base + from;
  while ((at = findBothEnds(at, stop, needle[0], last, needle[last])) != stop) {
    if (std::memcmp(at + 1, needle.data() + 1, last) == 0) return static_cast<std::size_t>(at - base);
    ++at;
  }
  return kNoMatch;
}

// Folded bytes: the first byte is looked for in both its cases; the needle is folded already.
std::size_t findFolded(std::string_view needle, std::string_view line, std::size_t from) {
  const char lower = needle[0];
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
  const char* const base = line.data();
  const char* const stop = base + (line.size() - needle.size() + 1);
  for (const char* at = base + from; (at = findEitherByte(at, stop, lower, upper)) != stop; ++at) {
    std::size_t i = 1;
    while (i < needle.size() && foldByte(at[i]) == needle[i]) ++i;
    if (i == needle.size()) return static_cast<std::size_t>(at - base);
  }
  return kNoMatch;
}

}  // namespace

std::string foldText(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = foldByte(c);
  return folded;
}

LiteralPattern makeLiteralPattern(std::string_view text, bool ignoreCase, bool word) {
  LiteralPattern pattern;
  pattern.text = ignoreCase ? foldText(text) : std::string(text);
  pattern.ignoreCase = ignoreCase;
  pattern.word = word;
  return pattern;
}

std::size_t findText(const LiteralPattern& pattern, std::string_view line, std::size_t from) {
  const std::string_view needle = pattern.text;
  if (needle.empty() || from > line.size() || needle.size() > line.size() - from) return kNoMatch;
  return pattern.ignoreCase ? findFolded(needle, line, from) : findExact(needle, line, from);
}

std::size_t findLiteral(const LiteralPattern& pattern, std::string_view line, std::size_t from) {
  for (std::size_t at = findText(pattern, line, from); at != kNoMatch; at = findText(pattern, line, at + 1)) {
    if (!pattern.word || !touchesWord(line, at, at + pattern.text.size())) return at;
  }
  return kNoMatch;
}

}  // namespace tarnwick
