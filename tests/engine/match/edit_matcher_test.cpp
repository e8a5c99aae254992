// Command-line edits on single lines: literals and expressions as the find text and as markers,
// with the case and word rules, maps, the first span or all of them, and setup errors.
#include "match/edit_matcher.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// The line with its spans replaced, or "FAILED: reason" / "SETUP: message".
std::string editLine(const EditPatternSettings& settings, std::string_view replacement, std::string_view line,
                     bool all) {
  EditMatcher matcher;
  EditSetupError setupError;
  if (!makeEditMatcher(settings, matcher, setupError)) return "SETUP: " + setupError.message;
  ReplacementTemplate parsed;
  TemplateError templateError;
  // The template is parsed after the matcher is set up because its group references are checked
  // against that matcher. A bad one gets a prefix of its own, apart from setup errors.
  if (!parseReplacement(matcher, replacement, parsed, templateError)) return "TEMPLATE: " + templateError.message;
  EditScratch scratch = makeEditScratch(matcher);
  std::string out;
  std::string failure;
  std::size_t spans = 0;
  // Called for a span's replacement. It hands out the one template parsed above each time and
  // never returns false, so the rewrite cannot end as Stopped here.
  auto take = [&](std::string_view& text, const ReplacementTemplate*& taken) {
    text = replacement;
    taken = &parsed;
    return true;
  };
  if (rewriteEditLine(matcher, scratch, line, all, take, out, spans, failure) != EditLineEnd::Done) {
    return "FAILED: " + failure;
  }
  // Without a span the rewrite leaves out empty, so the unchanged line has to come from the input.
  return spans > 0 ? out : std::string(line);
}

// Text mode searches for find and the other modes for their markers, so rows pass empty strings
// for the parts their mode does not use. Settings not listed here keep their defaults until
// folded, words or unicode changes them.
EditPatternSettings settingsFor(FindKind kind, MatchMode mode, std::string find, std::string begin, std::string end,
                                bool include) {
  EditPatternSettings s;
  s.kind = kind;
  s.mode = mode;
  s.findText = std::move(find);
  s.beginText = std::move(begin);
  s.endText = std::move(end);
  s.include = include;
  return s;
}

// One row of the table. The expected text is whatever editLine returns, so a setup or matching
// error in a row shows up as a readable mismatch.
struct EditCase {
  const char* name;
  EditPatternSettings settings;
  std::string replacement;
  std::string line;
  bool all;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EditCase. The printed name also becomes part of the test's name, so each must be unique and hold
// only letters, digits and underscores.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

// Like words and unicode below, this takes a copy and returns it changed, so the helpers nest in
// any order: words(folded(s)) sets both flags.
EditPatternSettings folded(EditPatternSettings s) {
  s.ignoreCase = true;
  return s;
}

EditPatternSettings words(EditPatternSettings s) {
  s.word = true;
  return s;
}

EditPatternSettings unicode(EditPatternSettings s) {
  s.unicode = true;
  return s;
}

constexpr FindKind kLit = FindKind::Literal;
constexpr FindKind kRe = FindKind::Regex;
constexpr MatchMode kText = MatchMode::Text;
constexpr MatchMode kSpan = MatchMode::BeginEnd;

// With include false the markers stay and $0 is only the text between them: "$0$0" turns f(ab)
// into f(abab), and the empty g() stays as it is. An end-only span starts at the line's start, so
// "a;b;" becomes "Xb;" even with all set. The expression x* matches empty at all four places of
// "abc", giving "-a-b-c-". Folded Unicode markers may differ in length from the text they match:
// the two-byte end marker meets a three-byte character. That row's line is split into two literals
// because a hex escape would otherwise swallow the following b.
const std::vector<EditCase> kEditCases = {
    {"LiteralFirst", settingsFor(kLit, kText, "ab", "", "", true), "X", "ab ab", false, "X ab"},
    {"LiteralAll", settingsFor(kLit, kText, "ab", "", "", true), "X", "ab ab", true, "X X"},
    {"LiteralDollarIsText", settingsFor(kLit, kText, "ab", "", "", true), "$1", "ab", true, "$1"},
    {"LiteralFolded", folded(settingsFor(kLit, kText, "ab", "", "", true)), "X", "Ab aB", true, "X X"},
    {"LiteralWords", words(settingsFor(kLit, kText, "ab", "", "", true)), "X", "ab abc cab ab", true, "X abc cab X"},
    {"LiteralSpansInclude", settingsFor(kLit, kSpan, "", "[", "]", true), "X", "[a][b]", true, "XX"},
    {"LiteralSpansKeepMarkers", settingsFor(kLit, kSpan, "", "[", "]", false), "X", "[a][b]", true, "[X][X]"},
    {"LiteralSpanMarkersFolded", folded(settingsFor(kLit, kSpan, "", "<b>", "</B>", true)), "X", "<B>x</b>", true, "X"},
    {"LiteralEndOnlyOncePerLine", settingsFor(kLit, MatchMode::EndOnly, "", "", ";", true), "X", "a;b;", true, "Xb;"},
    {"LiteralBeginOnlyOncePerLine", settingsFor(kLit, MatchMode::BeginOnly, "", "#", "", false), "", "a#b#c", true,
     "a#"},
    {"RegexGroups", settingsFor(kRe, kText, "(\\w)(\\d)", "", "", true), "$2$1", "a1 b2", true, "1a 2b"},
    {"RegexEmptyMatches", settingsFor(kRe, kText, "x*", "", "", true), "-", "abc", true, "-a-b-c-"},
    {"RegexFoldedWords", words(folded(settingsFor(kRe, kText, "ab+", "", "", true))), "X", "ABB abbc ab", true,
     "X abbc X"},
    {"RegexSpansEachMarkerNumbered", settingsFor(kRe, kSpan, "", "<(\\w+)>", "</(?<close>\\w+)>", true),
     "[$1|${close}|$0]", "<a>x</a> <b>y</b>", true, "[a|a|<a>x</a>] [b|b|<b>y</b>]"},
    {"RegexSpansWithoutMarkers", settingsFor(kRe, kSpan, "", "\\(", "\\)", false), "$0$0", "f(ab) g()", true,
     "f(abab) g()"},
    {"RegexEmptySpansRetry", settingsFor(kRe, kSpan, "", "x*", "y*", true), "-", "ab", true, "-a-b-"},
    {"RegexEndOnly", settingsFor(kRe, MatchMode::EndOnly, "", "", "(\\d+);", true), "$1", "12;rest;", true, "12rest;"},
    {"RegexBeginOnly", settingsFor(kRe, MatchMode::BeginOnly, "", "#\\s*", "", false), "", "code # comment", true,
     "code # "},
    {"RegexNoEndAfterBegin", settingsFor(kRe, kSpan, "", "<", ">", true), "X", "> <", true, "> <"},
    // Unicode text: a literal folds and keeps the word rule by characters, punctuation and all.
    {"UnicodeLiteralFolded", unicode(folded(settingsFor(kLit, kText, "\xC3\xA9.(", "", "", true))), "X",
     "\xC3\x89.( \xC3\xA9x( \xC3\xA9.(", true, "X \xC3\xA9x( X"},
    {"UnicodeLiteralWords", unicode(words(settingsFor(kLit, kText, "caf", "", "", true))), "X",
     "caf caf\xC3\xA9 caf\xCC\x81 caf", true, "X caf\xC3\xA9 caf\xCC\x81 X"},
    {"UnicodeLiteralExactIsBytes", unicode(settingsFor(kLit, kText, "\xC3\xA9", "", "", true)), "X",
     "\xC3\x89\xC3\xA9\xFF\xC3\xA9", true, "\xC3\x89X\xFFX"},
    {"UnicodeSpanMarkersFolded", unicode(folded(settingsFor(kLit, kSpan, "", "\xC3\x89", "\xC3\x9F", true))), "X",
     "a\xC3\xA9"
     "b\xE1\xBA\x9E c",
     true, "aX c"},
    {"UnicodeRegexOnCharacters", unicode(settingsFor(kRe, kText, "^.(\\w)", "", "", true)), "$1",
     "\xF0\x9F\x98\x80\xC3\xA9z", true, "\xC3\xA9z"},
};

class EditTable : public testing::TestWithParam<EditCase> {};

TEST_P(EditTable, ReplacesTheSpans) {
  const EditCase& c = GetParam();
  EXPECT_EQ(editLine(c.settings, c.replacement, c.line, c.all), c.expected);
}

// Each row becomes a test of its own, named through PrintTo, so a single case can be run with a
// filter.
INSTANTIATE_TEST_SUITE_P(Lines, EditTable, testing::ValuesIn(kEditCases), testing::PrintToStringParamName());

TEST(EditMatcher, MapReplacesEveryKeyWithItsValue) {
  for (MapBackend backend : {MapBackend::Automaton, MapBackend::Hyperscan}) {
    EditPatternSettings s;
    s.kind = FindKind::Map;
    // "cat" is also the start of "category", so the longer key has to win there: the result is
    // "kind", not "dogegory".
    s.pairs = {{"cat", "dog"}, {"category", "kind"}, {"dog", "cat"}};
    s.mapBackend = backend;
    // The values are never searched again: "dog" becomes "cat" and stays.
    EXPECT_EQ(editLine(s, "", "cat dog category", true), "dog cat kind");
    // With the word rule "cats" is left alone, since the s touches the key, while "dog" is still
    // replaced.
    s.word = true;
    EXPECT_EQ(editLine(s, "", "cats dog", true), "cats cat");
  }
}

TEST(EditMatcher, EachTextTakesItsOwnRules) {
  EditMatcher bytes;
  EditSetupError error;
  ASSERT_TRUE(makeEditMatcher(folded(settingsFor(kLit, kText, "\xC3\xA9", "", "", true)), bytes, error));
  std::string failure;
  // While no Unicode rules are attached, the matcher serves Unicode text itself.
  EXPECT_EQ(matcherForText(bytes, true, failure), &bytes);
  auto rules = std::make_shared<EditMatcher>();
  ASSERT_TRUE(makeEditMatcher(unicode(folded(settingsFor(kLit, kText, "\xC3\xA9", "", "", true))), *rules, error));
  bytes.unicodeRules = rules;
  // Attached rules change nothing for text that is not Unicode.
  EXPECT_EQ(matcherForText(bytes, false, failure), &bytes);
  EXPECT_EQ(matcherForText(bytes, true, failure), rules.get());
  // The rules are still attached here, so the null result shows that a recorded failure outweighs
  // them and is passed on as the reason.
  bytes.unicodeFailure = "no valid UTF-8";
  EXPECT_EQ(matcherForText(bytes, true, failure), nullptr);
  EXPECT_EQ(failure, "no valid UTF-8");
  // A literal that is no valid UTF-8 has no Unicode form.
  EXPECT_FALSE(makeEditMatcher(unicode(words(settingsFor(kLit, kText, "a\xFF", "", "", true))), *rules, error));
}

TEST(EditMatcher, SetupErrorsNameTheirField) {
  EditMatcher matcher;
  EditSetupError error;
  // The begin marker is valid, so the error has to be put down to the end marker. In the message
  // the caret follows four spaces, two of indent and two for the offset, which puts it just past
  // "(b".
  ASSERT_FALSE(makeEditMatcher(settingsFor(kRe, kSpan, "", "a", "(b", true), matcher, error));
  EXPECT_EQ(error.field, EditField::End);
  EXPECT_EQ(error.message, "missing closing parenthesis at offset 2\n  (b\n    ^");
  // The same error object is reused, and each call expects a different field from the one before,
  // so a value left over from an earlier call would fail.
  ASSERT_FALSE(makeEditMatcher(settingsFor(kRe, MatchMode::BeginOnly, "", "[", "", true), matcher, error));
  EXPECT_EQ(error.field, EditField::Begin);
  // An empty literal is refused at setup, unlike an expression that can match empty text.
  ASSERT_FALSE(makeEditMatcher(settingsFor(kLit, kText, "", "", "", true), matcher, error));
  EXPECT_EQ(error.field, EditField::Find);
}

TEST(EditMatcher, TemplateGroupsAreCheckedAgainstTheMarkers) {
  EditMatcher matcher;
  EditSetupError error;
  ASSERT_TRUE(makeEditMatcher(settingsFor(kRe, kSpan, "", "(a)", "(?<e>b)", true), matcher, error));
  ReplacementTemplate parsed;
  TemplateError templateError;
  EXPECT_TRUE(parseReplacement(matcher, "$1${e}", parsed, templateError));
  // $2 would be the end marker's group in one numbering; here each marker has its own.
  EXPECT_FALSE(parseReplacement(matcher, "$2", parsed, templateError));
  // The count is 1 although the two markers hold two groups together, so the groups are not added
  // up.
  EXPECT_EQ(templateError.message, "there is no group 2 (the expression has 1 group)");
}

// A replacement file's lines are templates too, each checked when it is taken.
TEST(EditMatcher, EachSpanTakesTheNextReplacement) {
  EditMatcher matcher;
  EditSetupError setupError;
  ASSERT_TRUE(makeEditMatcher(settingsFor(kRe, kText, "(\\d)", "", "", true), matcher, setupError));
  EditScratch scratch = makeEditScratch(matcher);
  // Two good templates and a bad one, to be used up in order by the calls below; next carries over
  // from one line to the next.
  const std::vector<std::string> lines = {"<$1>", "[$0]", "bad $x"};
  std::size_t next = 0;
  auto take = [&](std::string_view& text, const ReplacementTemplate*& parsed) {
    if (next == lines.size()) return false;
    text = lines[next++];
    // A null template makes the rewrite parse the text itself, which is why the bad third line is
    // only noticed once a span takes it.
    parsed = nullptr;
    return true;
  };
  std::string out;
  std::string failure;
  std::size_t spans = 0;
  // The digit 1 takes "<$1>" and becomes "<1>"; the digit 2 takes "[$0]" and becomes "[2]".
  ASSERT_EQ(rewriteEditLine(matcher, scratch, "a1b2", true, take, out, spans, failure), EditLineEnd::Done);
  EXPECT_EQ(out, "a<1>b[2]");
  EXPECT_EQ(spans, 2u);
  ASSERT_EQ(rewriteEditLine(matcher, scratch, "3", true, take, out, spans, failure), EditLineEnd::Failed);
  // Only the first 50 characters are compared, which ends just after "digit, " and leaves the rest
  // of the wording free.
  EXPECT_EQ(failure.substr(0, 50), "bad replacement: '$' must be followed by a digit, ");
  // The failed call used up the third line, so take returns false now and the rewrite reports
  // Stopped instead of Failed.
  EXPECT_EQ(rewriteEditLine(matcher, scratch, "4", true, take, out, spans, failure), EditLineEnd::Stopped);
  // A line without a span takes nothing.
  EXPECT_EQ(rewriteEditLine(matcher, scratch, "x", true, take, out, spans, failure), EditLineEnd::Done);
  // The same out and spans pass through all the calls, so a line without a span must leave them at
  // zero and empty. editLine relies on this to return the line itself.
  EXPECT_EQ(spans, 0u);
  EXPECT_EQ(out, "");
}

TEST(EditMatcher, LimitInALineIsAFailure) {
  // The nested repeats can divide the 30 letters in exponentially many ways, and the final b makes
  // each of them fail at $. The low limit ends that early, and it must surface as a failure: taken
  // for no match, the line would come back unchanged.
  EditPatternSettings s = settingsFor(kRe, kText, "(a+)+$", "", "", true);
  s.regexLimits.matchLimit = 1000;
  EXPECT_EQ(editLine(s, "-", std::string(30, 'a') + "b", true), "FAILED: match limit exceeded");
}

}  // namespace
}  // namespace tarnwick
