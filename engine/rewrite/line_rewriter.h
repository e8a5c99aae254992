// The rewriting rule applied to each non-empty input line: find one thing, replace the first
// occurrence. Pure: no files, no globals; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

enum class MatchMode { Text, BeginEnd, EndOnly, BeginOnly };

// Set up once per run. Invariants: findText is non-empty in Text; beginText is non-empty in
// BeginEnd and BeginOnly and empty in EndOnly; endText is non-empty in BeginEnd and EndOnly and
// empty in BeginOnly. include only matters in the three marker modes.
struct LineRewriter {
  MatchMode mode = MatchMode::Text;
  std::string findText;
  std::string beginText;
  std::string endText;
  bool include = false;
};

LineRewriter makeLineRewriter(MatchMode mode, std::string findText, std::string beginText, std::string endText,
                              bool include);

// Where the replaced span lies in a line: [start, stop), byte offsets from 0.
struct MatchSpan {
  std::size_t start = 0;
  std::size_t stop = 0;
};

// Finds the span the rule replaces; false when the line does not match.
bool findMatch(const LineRewriter& rule, std::string_view line, MatchSpan& span);

// The next span at or after `from`, for replacing every one: `resume` is where the search goes
// on, after the end marker even when the markers stay. A span tied to the line's start or end
// (one marker only) is found only from 0.
bool findMatchFrom(const LineRewriter& rule, std::string_view line, std::size_t from, MatchSpan& span,
                   std::size_t& resume);

// The first occurrence of needle in text at or after `from`; npos when there is none or the
// needle is empty.
std::size_t findBytes(std::string_view text, std::string_view needle, std::size_t from);

// findMatchFrom with the search given: find(text, needle, from) as findBytes, so that a text of
// wider units can take only the occurrences that begin a unit.
template <class Find>
bool findMatchFromWith(const LineRewriter& rule, std::string_view line, std::size_t from, MatchSpan& span,
                       std::size_t& resume, Find&& find) {
  constexpr std::size_t kNone = std::string_view::npos;
  switch (rule.mode) {
    case MatchMode::Text: {
      const std::size_t at = find(line, rule.findText, from);
      if (at == kNone) return false;
      span = {at, at + rule.findText.size()};
      resume = span.stop;
      return true;
    }
    case MatchMode::BeginEnd: {
      const std::size_t at = find(line, rule.beginText, from);
      if (at == kNone) return false;
      // The end marker is looked for only after the whole begin marker, so the two never
      // overlap and may be the same text.
      const std::size_t afterBegin = at + rule.beginText.size();
      const std::size_t closing = find(line, rule.endText, afterBegin);
      if (closing == kNone) return false;
      span = rule.include ? MatchSpan{at, closing + rule.endText.size()} : MatchSpan{afterBegin, closing};
      resume = closing + rule.endText.size();
      return true;
    }
    // A span tied to the line's start or end is found only from 0.
    case MatchMode::EndOnly: {
      if (from != 0) return false;
      const std::size_t closing = find(line, rule.endText, 0);
      if (closing == kNone) return false;
      span = {0, rule.include ? closing + rule.endText.size() : closing};
      resume = closing + rule.endText.size();
      return true;
    }
    case MatchMode::BeginOnly: {
      if (from != 0) return false;
      const std::size_t at = find(line, rule.beginText, 0);
      if (at == kNone) return false;
      span = {rule.include ? at : at + rule.beginText.size(), line.size()};
      resume = span.stop;
      return true;
    }
  }
  return false;
}

// Rewrites `line` in place and returns whether it matched. takeReplacement() is called exactly
// once on a match, after the match is certain and before the line is reassembled, and never
// otherwise; it returns the replacement text (a std::string_view or anything convertible).
template <class TakeReplacement>
bool rewriteLine(const LineRewriter& rule, std::string& line, TakeReplacement&& takeReplacement) {
  MatchSpan span;
  if (!findMatch(rule, line, span)) return false;
  // Bound by reference so that a std::string returned by value lives until the line is rebuilt.
  auto&& taken = takeReplacement();
  const std::string_view replacement(taken);
  line.replace(span.start, span.stop - span.start, replacement.data(), replacement.size());
  return true;
}

}  // namespace tarnwick
