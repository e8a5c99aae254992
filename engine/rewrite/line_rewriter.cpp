// Finding the span that the rewriting rule replaces in one line, byte for byte.
#include "rewrite/line_rewriter.h"

#include <cstring>
#include <utility>

#include "match/byte_search.h"

namespace tarnwick {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

}  // namespace

// Only a place where both the first and the last byte of the needle match is compared whole.
std::size_t findBytes(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty() || from > text.size() || needle.size() > text.size() - from) return kNone;
  const char* const base = text.data();
  // One past the last place where a whole needle still fits.
  const char* const stop = base + text.size() - needle.size() + 1;
  const std::size_t lastOffset = needle.size() - 1;
  for (const char* candidate = base + from;; ++candidate) {
    candidate = findBothEnds(candidate, stop, needle.front(), lastOffset, needle[lastOffset]);
    if (candidate == stop) return kNone;
    if (std::memcmp(candidate, needle.data(), lastOffset) == 0) return static_cast<std::size_t>(candidate - base);
  }
}

LineRewriter makeLineRewriter(MatchMode mode, std::string findText, std::string beginText, std::string endText,
                              bool include) {
  LineRewriter rule;
  rule.mode = mode;
  rule.findText = std::move(findText);
  rule.beginText = std::move(beginText);
  rule.endText = std::move(endText);
  rule.include = include;
  return rule;
}

bool findMatch(const LineRewriter& rule, std::string_view line, MatchSpan& span) {
  const std::size_t length = line.size();
  switch (rule.mode) {
    case MatchMode::Text: {
      const std::size_t p = findBytes(line, rule.findText, 0);
      if (p == kNone) return false;
      span = {p, p + rule.findText.size()};
      return true;
    }
    case MatchMode::BeginEnd: {
      const std::size_t p = findBytes(line, rule.beginText, 0);
      if (p == kNone) return false;
      // The end marker is looked for only after the whole begin marker, so the two never
      // overlap and may be the same text.
      const std::size_t afterBegin = p + rule.beginText.size();
      const std::size_t e = findBytes(line, rule.endText, afterBegin);
      if (e == kNone) return false;
      span = rule.include ? MatchSpan{p, e + rule.endText.size()} : MatchSpan{afterBegin, e};
      return true;
    }
    case MatchMode::EndOnly: {
      const std::size_t q = findBytes(line, rule.endText, 0);
      if (q == kNone) return false;
      span = {0, rule.include ? q + rule.endText.size() : q};
      return true;
    }
    case MatchMode::BeginOnly: {
      const std::size_t p = findBytes(line, rule.beginText, 0);
      if (p == kNone) return false;
      span = {rule.include ? p : p + rule.beginText.size(), length};
      return true;
    }
  }
  return false;
}

bool findMatchFrom(const LineRewriter& rule, std::string_view line, std::size_t from, MatchSpan& span,
                   std::size_t& resume) {
  return findMatchFromWith(rule, line, from, span, resume, findBytes);
}

}  // namespace tarnwick
