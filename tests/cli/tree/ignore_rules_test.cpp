// Wildcards in both dialects, ignore-file lines as git reads them, and the last-match rule; the
// same rules against git itself on random trees are in tests/cli/ignore_check.py.
#include <gtest/gtest.h>

#include <string>

#include "tree/file_selection.h"
#include "tree/ignore_rules.h"

namespace tarnwick {
namespace {

struct WildcardCase {
  const char* pattern;
  const char* text;
  // When true, a star or question mark stops at a slash; when false, * takes a/b whole.
  bool pathName;
  bool foldCase;
  bool expected;
};

TEST(WildcardMatches, GitDialect) {
  // Folding lowers the letter of the text but not a single class member. So [A] compares 'a' with
  // 'A' and fails even on "A", and [!A] therefore matches "A". Ranges and named classes do take
  // both cases: [A-C] matches "a" and [[:upper:]] matches "q". An unclosed class, an unknown class
  // name or a backslash at the end makes the match fail.
  const WildcardCase cases[] = {
      {"**/foo", "foo", true, false, true},     {"**/foo", "a/b/foo", true, false, true},
      {"**/foo", "a/xfoo", true, false, false}, {"abc/**", "abc/x/y", true, false, true},
      {"abc/**", "abc", true, false, false},    {"a/**/b", "a/b", true, false, true},
      {"a/**/b", "a/x/y/b", true, false, true}, {"a/**/b", "a/xb", true, false, false},
      {"a**b", "a/b", true, false, false},  // stars inside a part are one star
      {"a**b", "axyb", true, false, true},      {"**a", "x/a", true, false, false},
      {"**", "x/y/z", true, false, true},       {"*", "a/b", true, false, false},
      {"*", "a/b", false, false, true},         {"?", "/", true, false, false},
      {"[a", "[a", true, false, false},  // an unclosed class: the pattern matches nothing
      {"a\\", "a\\", true, false, false},       {"\\[a]", "[a]", true, false, true},
      {"[]a]", "]", true, false, true},         {"[!a]x", "ax", true, false, false},
      {"[!a]x", "bx", true, false, true},       {"[^a]x", "bx", true, false, true},
      {"[/]", "/", true, false, false},         {"[[:digit:]]x", "7x", true, false, true},
      {"[[:digit:].]", ".", true, false, true}, {"[[:alpha:]]", "7", true, false, false},
      {"[[:bogus:]]", "b", true, false, false}, {"[a-c]", "b", true, false, true},
      {"[a-c]", "B", true, true, true},         {"[!a]", "A", true, true, false},  // folded before it is negated
      {"[A]", "a", true, true, false},  // git lowers the letter, not a member alone
      {"[A]", "A", true, true, false},          {"[!A]", "A", true, true, true},
      {"[a]", "A", true, true, true},           {"[A-C]", "a", true, true, true},
      {"[[:upper:]]", "q", true, true, true},   {"ABC", "abc", true, true, true},
      {"ABC", "abc", true, false, false},
  };
  for (const WildcardCase& row : cases) {
    EXPECT_EQ(row.expected, wildcardMatches(row.pattern, row.text, WildcardDialect::Git, row.pathName, row.foldCase))
        << row.pattern << " on " << row.text << (row.pathName ? " (path)" : "") << (row.foldCase ? " (fold)" : "");
  }
}

TEST(GlobMatches, FoldsCaseWhenAsked) {
  // globMatches has no path flag, so only foldCase varies the outcome here. In the last row "A"
  // folds to the excluded "a" before the class is negated, so there is no match.
  const WildcardCase cases[] = {
      {"*.TXT", "a.txt", true, true, true},    {"*.TXT", "a.txt", true, false, false},
      {"Src/**", "src/a/b", true, true, true}, {"[A-C]x", "bX", true, true, true},
      {"[!a]x", "Ax", true, true, false},
  };
  for (const WildcardCase& row : cases) {
    EXPECT_EQ(row.expected, globMatches(row.pattern, row.text, row.foldCase)) << row.pattern << " on " << row.text;
  }
}

// Each star once tried against every place it could end took time exponential in the stars.
TEST(GlobMatches, ManyStarsOnALongNameTakeOnePass) {
  // The 40 stars find their letters easily, but the closing b is not in the name, so a matcher
  // that goes back over each star would try a huge number of splits before giving up. No time is
  // measured: such a matcher shows itself by the test not finishing.
  const std::string as(4000, 'a');
  std::string stars;
  for (int i = 0; i < 40; ++i) stars += "*a";
  EXPECT_FALSE(globMatches(stars + "*b", as));
  EXPECT_TRUE(globMatches(stars + "*b", as + "b"));
  // The same strain with double stars across a slash, where both kinds of star may have to be
  // retried.
  EXPECT_FALSE(globMatches("**" + stars + "/**/*b", as + "/" + as));
  EXPECT_TRUE(patternApplies("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "d/" + std::string(250, 'a') + "b"));
  EXPECT_FALSE(wildcardMatches(stars + "*b", as, WildcardDialect::Git, true, true));
}

struct LineCase {
  const char* name;
  const char* text;
  // The folder of the ignore file, with a slash at its end, or empty at the top. Its lines apply
  // only to paths below it, and a leading slash anchors there.
  const char* base;
  const char* path;
  bool folder;
  // Kept means that a line with ! matched last, while NoRule means that no line matched at all.
  IgnoreVerdict expected;
};

TEST(IgnoreRules, LinesAndLastMatch) {
  const LineCase cases[] = {
      {"name_at_any_depth", "*.log\n", "", "a/b/x.log", false, IgnoreVerdict::Ignored},
      {"slash_anchors", "a/x.log\n", "", "b/a/x.log", false, IgnoreVerdict::NoRule},
      {"leading_slash_anchors", "/x.log\n", "", "a/x.log", false, IgnoreVerdict::NoRule},
      {"leading_slash_at_base", "/x.log\n", "a/", "a/x.log", false, IgnoreVerdict::Ignored},
      {"base_below_only", "x.log\n", "a/", "b/x.log", false, IgnoreVerdict::NoRule},
      {"folder_only_skips_files", "build/\n", "", "build", false, IgnoreVerdict::NoRule},
      {"folder_only_takes_folders", "build/\n", "", "x/build", true, IgnoreVerdict::Ignored},
      {"last_line_decides", "*.log\n!keep.log\n", "", "keep.log", false, IgnoreVerdict::Kept},
      {"last_line_decides_back", "!keep.log\n*.log\n", "", "keep.log", false, IgnoreVerdict::Ignored},
      {"comment", "#x\n", "", "#x", false, IgnoreVerdict::NoRule},
      {"escaped_hash", "\\#x\n", "", "#x", false, IgnoreVerdict::Ignored},
      {"escaped_bang", "\\!x\n", "", "!x", false, IgnoreVerdict::Ignored},
      {"trailing_spaces_dropped", "x  \n", "", "x", false, IgnoreVerdict::Ignored},
      {"escaped_space_kept", "x\\ \n", "", "x ", false, IgnoreVerdict::Ignored},
      {"escaped_space_needed", "x\\ \n", "", "x", false, IgnoreVerdict::NoRule},
      {"tab_is_no_space", "x\t\n", "", "x", false, IgnoreVerdict::NoRule},
      {"crlf_lines", "a\r\nb\r\n", "", "b", false, IgnoreVerdict::Ignored},
      {"no_final_line_end", "a\nb", "", "b", false, IgnoreVerdict::Ignored},
      {"byte_order_mark",
       "\xEF\xBB\xBF"
       "a\n",
       "", "a", false, IgnoreVerdict::Ignored},
      {"lone_bang", "!\n", "", "x", false, IgnoreVerdict::NoRule},
      {"double_star_folders", "a/**/b\n", "", "a/x/y/b", false, IgnoreVerdict::Ignored},
      // git matches only what follows the leading plain part as a pattern, so there the stars
      // stand at its start.
      {"stars_after_a_plain_part", "a.t**/*\n", "", "a.txt", false, IgnoreVerdict::Ignored},
      {"stars_after_a_plain_part_deeper", "x/a**/b\n", "", "x/a/q/b", false, IgnoreVerdict::Ignored},
  };
  for (const LineCase& row : cases) {
    // A new list for each row, so that no earlier row's lines can decide the verdict.
    IgnoreList list;
    addIgnorePatterns(row.text, row.base, list);
    EXPECT_EQ(row.expected, lastMatchIn(list, row.path, row.folder, false)) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick
