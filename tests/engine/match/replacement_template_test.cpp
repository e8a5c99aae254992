// Replacement templates: what each reference expands to, and every malformed '$' refused with
// the offset of the '$' it concerns.
#include "match/replacement_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// The begin marker "(a)(?<b>b)" has two groups, the end marker "(?<e>e)" one.
const std::vector<GroupNaming> kMarkers = {{2, {{"b", 2}}}, {1, {{"e", 1}}}};

// One row of an expansion table. Both the dollar and the backslash test use it, so whether
// backslashes count as escapes is decided by the test that parses the text, not by the row.
struct ExpandCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(ReplacementTemplate, ExpandsEachReference) {
  // The line "ab-xy-e": span [3,5) "xy"; begin groups 1 "a", 2 "b"; end group 1 "e".
  const std::string line = "ab-xy-e";
  // Offsets are byte positions with the stop excluded. Index 0 is the marker's whole match, so a
  // marker with two groups needs three entries: begin[1] is {0, 1}, "a", and begin[2] is {1, 2},
  // "b".
  const GroupSpans begin = {{0, 2}, {0, 1}, {1, 2}};
  const GroupSpans end = {{6, 7}, {6, 7}};
  // Bare numbers reach the first marker's groups here, while the second marker's group is reached
  // by name. In "$$1 $$$$" each pair of dollars becomes one, and the 1 after the first pair is
  // plain text, giving "$1 $$".
  const ExpandCase cases[] = {
      {"PlainText", "plain", "plain"},    {"Empty", "", ""},
      {"Span", "[$0]", "[xy]"},           {"FirstMarkerGroups", "$2$1", "ba"},
      {"NumberInBraces", "${1}0", "a0"},  {"ZeroInBraces", "${0}", "xy"},
      {"NameOfFirstMarker", "${b}", "b"}, {"NameOfSecondMarker", "${e}!", "e!"},
      {"Dollars", "$$1 $$$$", "$1 $$"},   {"TextAroundEverything", "<$1|${e}|$0>", "<a|e|xy>"},
  };
  for (const ExpandCase& c : cases) {
    ReplacementTemplate parsed;
    TemplateError error;
    ASSERT_TRUE(parseTemplate(c.text, kMarkers, parsed, error)) << c.name << ": " << error.message;
    // The output starts non-empty to hold expandTemplate to appending; if it assigned or cleared,
    // "kept:" would be lost.
    std::string out = "kept:";
    // $0 takes the span {3, 5}, "xy", not entry 0 of either marker, which would give "ab" or "e".
    // The group pointers stand in the same order as kMarkers.
    expandTemplate(parsed, line, {3, 5}, {&begin, &end}, out);
    EXPECT_EQ(out, "kept:" + c.expected) << c.name;
  }
}

// A group the expression has but that took no part, or that a marker's match data lacks,
// expands to nothing.
TEST(ReplacementTemplate, UnsetGroupExpandsToNothing) {
  ReplacementTemplate parsed;
  TemplateError error;
  ASSERT_TRUE(parseTemplate("<$1${e}>", kMarkers, parsed, error));
  // $1 meets a group that is present but unset, and ${e} belongs to the second marker, whose
  // pointer is null below.
  const GroupSpans begin = {{0, 1}, kUnsetGroup};
  std::string out;
  expandTemplate(parsed, "a", {0, 1}, {&begin, nullptr}, out);
  EXPECT_EQ(out, "<>");
}

// The shown text is the message with its offset, then the template indented by two spaces, then
// the caret. The caret therefore follows 2 + offset spaces: three for offset 1.
struct BadTemplate {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(ReplacementTemplate, RefusesEveryOtherDollar) {
  // "$10" is refused as ambiguous even though group 10 does not exist, so that check wins over the
  // missing group. The ten-digit number is quoted from the text as written, not as a wrapped
  // integer.
  const BadTemplate cases[] = {
      {"DollarLetter", "a$x",
       "'$' must be followed by a digit, {name} or another '$' (write $$ for a dollar sign) at offset 1\n  a$x\n"
       "   ^"},
      {"DollarAtEnd", "cost: $",
       "'$' must be followed by a digit, {name} or another '$' (write $$ for a dollar sign) at offset 6\n"
       "  cost: $\n        ^"},
      {"TwoDigits", "$10",
       "'$10' is ambiguous: write ${10} for group 10, or ${1}0 for group 1 and a 0 at offset 0\n  $10\n  ^"},
      {"NoSuchGroup", "$3", "there is no group 3 (the expression has 2 groups) at offset 0\n  $3\n  ^"},
      {"NoSuchGroupInBraces", "x${12}",
       "there is no group 12 (the expression has 2 groups) at offset 1\n  x${12}\n   ^"},
      {"GroupNumberTooLongToCountNamedAsWritten", "${9999999999}",
       "there is no group 9999999999 (the expression has 2 groups) at offset 0\n  ${9999999999}\n  ^"},
      {"NoSuchName", "${nope}", "there is no group named 'nope' at offset 0\n  ${nope}\n  ^"},
      {"Unclosed", "${b", "'${' without its closing '}' at offset 0\n  ${b\n  ^"},
      {"EmptyBraces", "${}", "'${}' names no group at offset 0\n  ${}\n  ^"},
  };
  for (const BadTemplate& c : cases) {
    ReplacementTemplate parsed;
    TemplateError error;
    ASSERT_FALSE(parseTemplate(c.text, kMarkers, parsed, error)) << c.name;
    EXPECT_EQ(describeTemplateError(c.text, error), c.shown) << c.name;
  }
}

// With backslash escapes: the same line and spans as above; perl's own cases of the case
// operators are in tests/cli/renames_check.py, against perl itself.
TEST(ReplacementTemplate, ExpandsEachBackslash) {
  const std::string line = "ab-xy-e";
  const GroupSpans begin = {{0, 2}, {0, 1}, {1, 2}};
  const GroupSpans end = {{6, 7}, {6, 7}};
  const ExpandCase cases[] = {
      {"GroupsSwapped", "\\2\\1", "ba"},
      {"SpanAsZero", "[\\0]", "[xy]"},
      {"TenIsOneThenZero", "\\10", "a0"},
      {"LineFeedTabBackslashDollar", "\\n\\t\\\\\\$", "\n\t\\$"},
      {"DollarFormsStillWork", "$2\\1${e}", "bae"},
      {"UpperUntilEnd", "\\U$1-\\E$2", "A-b"},
      {"LowerLiteralText", "\\LAbC", "abc"},
      {"FirstByteUpper", "\\u$0", "Xy"},
      {"FirstUpperRestLower", "\\u\\LXY$0", "Xyxy"},
      {"OneShotInsideLowerIsUndone", "\\LQ\\u$0", "qxy"},
      {"OperatorBeforeEndIsNone", "\\u\\E$0", "xy"},
      {"NewUpperEndsLower", "\\LAB\\Ucd", "abCD"},
  };
  for (const ExpandCase& c : cases) {
    ReplacementTemplate parsed;
    TemplateError error;
    // The last argument turns the backslash escapes on; dollar references keep working beside
    // them.
    ASSERT_TRUE(parseTemplate(c.text, kMarkers, parsed, error, true)) << c.name << ": " << error.message;
    std::string out;
    expandTemplate(parsed, line, {3, 5}, {&begin, &end}, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(ReplacementTemplate, BackslashesAreBytesWithoutEscapes) {
  ReplacementTemplate parsed;
  TemplateError error;
  ASSERT_TRUE(parseTemplate("\\2\\1\\U", kMarkers, parsed, error));
  std::string out;
  // Null groups are enough because the text holds no reference. Were \2 read as one, it would
  // expand to nothing and the output would come out shorter.
  expandTemplate(parsed, "ab", {0, 2}, {nullptr, nullptr}, out);
  EXPECT_EQ(out, "\\2\\1\\U");
}

TEST(ReplacementTemplate, RefusesEveryOtherBackslash) {
  const BadTemplate cases[] = {
      {"UnknownLetter", "a\\q", "'\\q' is no escape (write \\\\ for a backslash) at offset 1\n  a\\q\n   ^"},
      {"BackslashAtEnd", "ab\\", "a '\\' ends the text (write \\\\ for a backslash) at offset 2\n  ab\\\n    ^"},
      {"NoSuchGroup", "\\3", "there is no group 3 (the expression has 2 groups) at offset 0\n  \\3\n  ^"},
  };
  for (const BadTemplate& c : cases) {
    ReplacementTemplate parsed;
    TemplateError error;
    ASSERT_FALSE(parseTemplate(c.text, kMarkers, parsed, error, true)) << c.name;
    EXPECT_EQ(describeTemplateError(c.text, error), c.shown) << c.name;
  }
}

TEST(ReplacementTemplate, NameInBothMarkersIsAmbiguous) {
  // Both names stand for group 1 of their own marker, yet equal numbers do not settle which marker
  // is meant.
  const std::vector<GroupNaming> markers = {{1, {{"x", 1}}}, {1, {{"x", 1}}}};
  ReplacementTemplate parsed;
  TemplateError error;
  ASSERT_FALSE(parseTemplate("${x}", markers, parsed, error));
  EXPECT_EQ(error.message, "the group name 'x' is in both expressions");
}

TEST(ReplacementTemplate, OneGroupSaysGroup) {
  ReplacementTemplate parsed;
  TemplateError error;
  ASSERT_FALSE(parseTemplate("$2", {{1, {}}}, parsed, error));
  EXPECT_EQ(error.message, "there is no group 2 (the expression has 1 group)");
}

}  // namespace
}  // namespace tarnwick
