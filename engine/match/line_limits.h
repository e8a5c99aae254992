// Which lines a command-line edit may change and how many spans it may replace: a range of line
// numbers, a text or expression the line must hold, and a ceiling on the replacements of a run.
// LineLimits is set up once and shared read-only by every thread; each run counts with its own
// LimitScratch, so the ceiling holds for each file (or stream) apart.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "match/literal_search.h"
#include "match/regex_matcher.h"

namespace tarnwick {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

struct LineLimits {
  std::uint64_t firstLine = 1;  // from 1; lines are counted as the input has them, empty ones too
  std::uint64_t lastLine = kNoLimit;
  std::uint64_t maxSpans = kNoLimit;
  // A line must hold this text (or a match of this expression) to be edited; none when empty.
  bool where = false;
  bool whereIsRegex = false;
  LiteralPattern whereText;
  Regex whereRegex;

  bool any() const { return firstLine != 1 || lastLine != kNoLimit || maxSpans != kNoLimit || where; }
};

// Invariant: lineNumber is the number of the line being edited, which the run sets before each.
struct LimitScratch {
  std::uint64_t lineNumber = 0;
  std::uint64_t spansDone = 0;
  RegexScratch where;
  GroupSpans whereGroups;
};

// The settings of a ceiling, range and text; false with the expression's error in message.
struct LineLimitSettings {
  std::uint64_t firstLine = 1;
  std::uint64_t lastLine = kNoLimit;
  std::uint64_t maxSpans = kNoLimit;
  bool where = false;
  std::string whereText;
  bool regex = false;
  bool ignoreCase = false;
  bool unicode = false;       // as RegexSettings::unicode; a folded text then goes through an expression
  RegexSettings regexLimits;  // only its limits are used
};
bool makeLineLimits(const LineLimitSettings& settings, LineLimits& limits, std::string& message);

LimitScratch makeLimitScratch(const LineLimits& limits);

enum class LimitCheck { Edit, Skip, Failed };

// Whether the line (without its line end) may be edited now; Failed when the expression of
// --where ran into a limit (the reason in failure).
LimitCheck checkLine(const LineLimits& limits, LimitScratch& scratch, std::string_view line, std::string& failure);

}  // namespace tarnwick
