// Literal text in one line with the command line's matching choices: ASCII case folding and the
// word rule. Pure functions on the caller's bytes; any thread.
//
// Lines are bytes, not characters: only A-Z and a-z fold, and the word bytes are the ASCII
// letters, digits and '_' (what PCRE2's \w is without Unicode properties), so literals and
// regular expressions agree on both rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

constexpr std::size_t kNoMatch = std::string_view::npos;

inline bool isWordByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

inline char foldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldText(std::string_view text);

// Whether [start, stop) of line has a word byte right before or right after it.
inline bool touchesWord(std::string_view line, std::size_t start, std::size_t stop) {
  return (start > 0 && isWordByte(line[start - 1])) || (stop < line.size() && isWordByte(line[stop]));
}

// Set up once per run. Invariant: text is not empty, and is folded when ignoreCase.
struct LiteralPattern {
  std::string text;
  bool ignoreCase = false;
  bool word = false;
};

LiteralPattern makeLiteralPattern(std::string_view text, bool ignoreCase, bool word);

// The first occurrence of the pattern's text at or after `from` (ignoring the word rule);
// kNoMatch when there is none.
std::size_t findText(const LiteralPattern& pattern, std::string_view line, std::size_t from);

// The first occurrence at or after `from` that keeps the word rule when the pattern asks for it.
std::size_t findLiteral(const LiteralPattern& pattern, std::string_view line, std::size_t from);

}  // namespace tarnwick
