// The rewriting rule on single lines: every mode, with and without the markers, and when the
// replacement is taken.
#include "rewrite/line_rewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

const char* modeName(MatchMode mode) {
  switch (mode) {
    case MatchMode::Text: return "Text";
    case MatchMode::BeginEnd: return "BeginEnd";
    case MatchMode::EndOnly: return "EndOnly";
    case MatchMode::BeginOnly: return "BeginOnly";
  }
  return "?";
}

struct RewriteCase {
  const char* name;
  std::string line;
  MatchMode mode;
  std::string find;   // Text only
  std::string begin;  // BeginEnd, BeginOnly
  std::string end;    // BeginEnd, EndOnly
  bool include;
  std::string replacement;
  std::string expected;
  bool matched;
};

void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

const std::string kLong(1000, 'x');

// Markers «[» «]», find text «cd» and the replacement «X» unless a row says otherwise.
const std::vector<RewriteCase> kRewriteCases = {
    // The line «ab[cd]ef» in every mode.
    {"TextClear", "ab[cd]ef", MatchMode::Text, "cd", "", "", false, "X", "ab[X]ef", true},
    {"TextIgnoresInclude", "ab[cd]ef", MatchMode::Text, "cd", "", "", true, "X", "ab[X]ef", true},
    {"BeginEndClear", "ab[cd]ef", MatchMode::BeginEnd, "", "[", "]", false, "X", "ab[X]ef", true},
    {"BeginEndInclude", "ab[cd]ef", MatchMode::BeginEnd, "", "[", "]", true, "X", "abXef", true},
    {"EndOnlyClear", "ab[cd]ef", MatchMode::EndOnly, "", "", "]", false, "X", "X]ef", true},
    {"EndOnlyInclude", "ab[cd]ef", MatchMode::EndOnly, "", "", "]", true, "X", "Xef", true},
    {"BeginOnlyClear", "ab[cd]ef", MatchMode::BeginOnly, "", "[", "", false, "X", "ab[X", true},
    {"BeginOnlyInclude", "ab[cd]ef", MatchMode::BeginOnly, "", "[", "", true, "X", "abX", true},
    // Two-character markers.
    {"WideBeginEndClear", "x<<y>>z", MatchMode::BeginEnd, "", "<<", ">>", false, "X", "x<<X>>z", true},
    {"WideBeginEndInclude", "x<<y>>z", MatchMode::BeginEnd, "", "<<", ">>", true, "X", "xXz", true},
    {"WideEndOnlyClear", "x<<y>>z", MatchMode::EndOnly, "", "", ">>", false, "X", "X>>z", true},
    {"WideEndOnlyInclude", "x<<y>>z", MatchMode::EndOnly, "", "", ">>", true, "X", "Xz", true},
    {"WideBeginOnlyClear", "x<<y>>z", MatchMode::BeginOnly, "", "<<", "", false, "X", "x<<X", true},
    {"WideBeginOnlyInclude", "x<<y>>z", MatchMode::BeginOnly, "", "<<", "", true, "X", "xX", true},
    // Spans that are not there.
    {"EndBeforeBegin", "ab]cd[ef", MatchMode::BeginEnd, "", "[", "]", true, "X", "ab]cd[ef", false},
    {"BeginWithoutEnd", "ab[cd", MatchMode::BeginEnd, "", "[", "]", false, "X", "ab[cd", false},
    {"MarkersMayNotOverlap", "abc", MatchMode::BeginEnd, "", "ab", "bc", true, "X", "abc", false},
    {"NoBeginMarker", "abcd", MatchMode::BeginOnly, "", "[", "", true, "X", "abcd", false},
    {"NoEndMarker", "abcd", MatchMode::EndOnly, "", "", "]", false, "X", "abcd", false},
    {"CaseSensitive", "ABC", MatchMode::Text, "b", "", "", false, "X", "ABC", false},
    {"FindLongerThanLine", "ab", MatchMode::Text, "abc", "", "", false, "X", "ab", false},
    // Empty spans and markers at the edges still match.
    {"EmptySpanClear", "ab[]cd", MatchMode::BeginEnd, "", "[", "]", false, "X", "ab[X]cd", true},
    {"EmptySpanInclude", "ab[]cd", MatchMode::BeginEnd, "", "[", "]", true, "X", "abXcd", true},
    {"EndMarkerFirstClear", "]ab", MatchMode::EndOnly, "", "", "]", false, "X", "X]ab", true},
    {"EndMarkerFirstInclude", "]ab", MatchMode::EndOnly, "", "", "]", true, "X", "Xab", true},
    {"BeginMarkerLastClear", "ab[", MatchMode::BeginOnly, "", "[", "", false, "X", "ab[X", true},
    {"BeginMarkerLastInclude", "ab[", MatchMode::BeginOnly, "", "[", "", true, "X", "abX", true},
    {"WholeLineIsTheText", "abc", MatchMode::Text, "abc", "", "", false, "X", "X", true},
    // Only the first occurrence counts.
    {"FirstSpanClear", "[a][b]", MatchMode::BeginEnd, "", "[", "]", false, "X", "[X][b]", true},
    {"FirstSpanInclude", "[a][b]", MatchMode::BeginEnd, "", "[", "]", true, "X", "X[b]", true},
    {"SameMarkerClear", "a|b|c|d", MatchMode::BeginEnd, "", "|", "|", false, "X", "a|X|c|d", true},
    {"SameMarkerInclude", "a|b|c|d", MatchMode::BeginEnd, "", "|", "|", true, "X", "aXc|d", true},
    {"FirstEndMarkerClear", "ab]cd]", MatchMode::EndOnly, "", "", "]", false, "X", "X]cd]", true},
    {"FirstEndMarkerInclude", "ab]cd]", MatchMode::EndOnly, "", "", "]", true, "X", "Xcd]", true},
    {"FirstBeginMarker", "a[b[c", MatchMode::BeginOnly, "", "[", "", false, "X", "a[X", true},
    {"FirstText", "a-b-c", MatchMode::Text, "-", "", "", false, "X", "aXb-c", true},
    {"TextAfterFalseStart", "aab", MatchMode::Text, "ab", "", "", false, "X", "aX", true},
    // The replacement is placed unchanged and not searched again.
    {"EmptyReplacement", "ab[cd]ef", MatchMode::Text, "cd", "", "", false, "", "ab[]ef", true},
    {"WholeLineToEmpty", "[ab]", MatchMode::BeginEnd, "", "[", "]", true, "", "", true},
    {"ReplacementHoldsText", "aXb", MatchMode::Text, "X", "", "", false, "XX", "aXXb", true},
    {"ReplacementHoldsMarkers", "a[b]c", MatchMode::BeginEnd, "", "[", "]", true, "[]", "a[]c", true},
    // Bytes are bytes: no pattern characters, zero and high bytes compared as they are.
    {"NoWildcards", "a.c abc", MatchMode::Text, ".", "", "", false, "X", "aXc abc", true},
    {"ZeroBytes", std::string("a\0b\0c", 5), MatchMode::Text, std::string("\0c", 2), "", "", false, "X",
     std::string("a\0bX", 4), true},
    {"HighBytes", "\xE4\xF6\xFC", MatchMode::BeginOnly, "", "\xF6", "", false, "\xFF", "\xE4\xF6\xFF", true},
    {"MarkersFarApart", "<" + kLong + ">" + kLong, MatchMode::BeginEnd, "", "<", ">", true, "X", "X" + kLong, true},
    {"TextAtEndOfLongLine", kLong + "end", MatchMode::Text, "end", "", "", false, "X", kLong + "X", true},
    {"LongFindText", "a" + kLong + "b", MatchMode::Text, kLong, "", "", false, "X", "aXb", true},
    // An empty line never matches, whatever the mode.
    {"EmptyLineText", "", MatchMode::Text, "a", "", "", false, "X", "", false},
    {"EmptyLineBeginEnd", "", MatchMode::BeginEnd, "", "[", "]", false, "X", "", false},
    {"EmptyLineEndOnly", "", MatchMode::EndOnly, "", "", "]", false, "X", "", false},
    {"EmptyLineBeginOnly", "", MatchMode::BeginOnly, "", "[", "", false, "X", "", false},
};

class RewriteTable : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTable, RewritesAndTakesTheReplacementOnlyOnAMatch) {
  const RewriteCase& c = GetParam();
  const LineRewriter rule = makeLineRewriter(c.mode, c.find, c.begin, c.end, c.include);
  std::string line = c.line;
  int takes = 0;
  const bool matched = rewriteLine(rule, line, [&]() -> std::string_view {
    ++takes;
    // The match is certain but the line not yet rebuilt.
    EXPECT_EQ(line, c.line) << "line changed before the replacement was taken";
    return c.replacement;
  });
  EXPECT_EQ(matched, c.matched) << modeName(c.mode);
  EXPECT_EQ(line, c.expected) << modeName(c.mode);
  EXPECT_EQ(takes, c.matched ? 1 : 0) << modeName(c.mode);
}

INSTANTIATE_TEST_SUITE_P(Lines, RewriteTable, testing::ValuesIn(kRewriteCases), testing::PrintToStringParamName());

// The search looks at many bytes at once where it can; against the standard library's find it
// must give the first occurrence at every place in lines of every length, among false starts
// made of the needle's own bytes. Each line has a buffer of its exact size, so that a look past
// its end shows under the sanitizers.
TEST(LineRewriter, FindsTheFirstOccurrenceAtEveryPlaceInLinesOfEveryLength) {
  const std::string needles[] = {"n", "ne", "nee", "needle", "0123456789abcdef", "0123456789abcdefg"};
  std::minstd_rand random(7);
  for (const std::string& needle : needles) {
    const std::string bytes = needle + "x";
    for (std::size_t length = 0; length <= 80; ++length) {
      for (int round = 0; round < 8; ++round) {
        std::vector<char> storage(length);
        for (char& byte : storage) byte = bytes[random() % bytes.size()];
        // Mostly one whole needle at a chosen place, besides any the filling made by chance.
        if (round % 4 != 3 && needle.size() <= length) {
          const std::size_t place = random() % (length - needle.size() + 1);
          std::copy(needle.begin(), needle.end(), storage.begin() + static_cast<std::ptrdiff_t>(place));
        }
        const std::string_view line(storage.data(), storage.size());
        SCOPED_TRACE("needle \"" + needle + "\" in \"" + std::string(line) + "\"");

        constexpr std::size_t kNone = std::string_view::npos;
        const std::size_t expected = line.find(needle);
        MatchSpan span;
        ASSERT_EQ(findMatch(makeLineRewriter(MatchMode::Text, needle, "", "", false), line, span), expected != kNone);
        if (expected != kNone) {
          ASSERT_EQ(span.start, expected);
        }

        // With «x» as the begin marker the needle, as the end marker, is looked for after it.
        const std::size_t begin = line.find('x');
        const std::size_t end = begin == kNone ? kNone : line.find(needle, begin + 1);
        ASSERT_EQ(findMatch(makeLineRewriter(MatchMode::BeginEnd, "", "x", needle, false), line, span), end != kNone);
        if (end != kNone) {
          ASSERT_EQ(span.stop, end);
        }
      }
    }
  }
}

// A replacement handed back as a temporary string must outlive the rebuilding of the line; the
// text is long enough to live on the heap, so a dangling view shows under the sanitizers.
TEST(LineRewriter, ReplacementReturnedByValueIsKeptAlive) {
  const LineRewriter rule = makeLineRewriter(MatchMode::Text, "b", "", "", false);
  std::string line = "abc";
  const std::string replacement(300, 'r');
  ASSERT_TRUE(rewriteLine(rule, line, [&] { return std::string(replacement); }));
  EXPECT_EQ(line, "a" + replacement + "c");
}

// The job keeps one line buffer for a whole run; rewriting into it must not need a new one once
// it has grown to the longest result.
TEST(LineRewriter, RewritingReusesTheLineBuffer) {
  const LineRewriter rule = makeLineRewriter(MatchMode::BeginEnd, "", "[", "]", true);
  std::string line;
  line.reserve(64);
  const char* const storage = line.data();
  for (int round = 0; round < 100; ++round) {
    line.assign("ab[cd]ef");
    ASSERT_TRUE(rewriteLine(rule, line, [] { return std::string_view("0123456789"); }));
    ASSERT_EQ(line, "ab0123456789ef");
  }
  EXPECT_EQ(line.data(), storage);
}

}  // namespace
}  // namespace tarnwick
