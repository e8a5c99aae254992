// The line range, the text a line must hold and the ceiling on replacements of an edit.
#include "match/line_limits.h"

namespace tarnwick {

bool makeLineLimits(const LineLimitSettings& s, LineLimits& limits, std::string& message) {
  limits = LineLimits{};
  limits.firstLine = s.firstLine;
  limits.lastLine = s.lastLine;
  limits.maxSpans = s.maxSpans;
  limits.where = s.where;
  if (!s.where) return true;
  // Exact bytes are the same characters in UTF-8; Unicode's folding needs an expression.
  limits.whereIsRegex = s.regex || (s.unicode && s.ignoreCase);
  if (!limits.whereIsRegex) {
    limits.whereText = makeLiteralPattern(s.whereText, s.ignoreCase, false);
    return true;
  }
  RegexSettings settings = s.regexLimits;
  settings.ignoreCase = s.ignoreCase;
  settings.unicode = s.unicode;
  const std::string expression = s.regex ? s.whereText : quotedLiteral(s.whereText);
  RegexError error;
  if (compileRegex(expression, settings, limits.whereRegex, error)) return true;
  message = describeRegexError(expression, error);
  return false;
}

LimitScratch makeLimitScratch(const LineLimits& limits) {
  LimitScratch scratch;
  if (limits.where && limits.whereIsRegex) scratch.where = makeRegexScratch(limits.whereRegex);
  return scratch;
}

LimitCheck checkLine(const LineLimits& limits, LimitScratch& scratch, std::string_view line, std::string& failure) {
  if (scratch.spansDone >= limits.maxSpans) return LimitCheck::Skip;
  if (scratch.lineNumber < limits.firstLine || scratch.lineNumber > limits.lastLine) return LimitCheck::Skip;
  if (!limits.where) return LimitCheck::Edit;
  if (!limits.whereIsRegex) {
    // The command line refuses an empty text; it would be in every line.
    if (limits.whereText.text.empty()) return LimitCheck::Edit;
    return findLiteral(limits.whereText, line, 0) != kNoMatch ? LimitCheck::Edit : LimitCheck::Skip;
  }
  RegexCursor cursor;
  switch (nextRegexMatch(limits.whereRegex, scratch.where, line, cursor, scratch.whereGroups, failure)) {
    case RegexSearch::Found: return LimitCheck::Edit;
    case RegexSearch::NotFound: return LimitCheck::Skip;
    case RegexSearch::Failed: break;
  }
  return LimitCheck::Failed;
}

}  // namespace tarnwick
