// Regular expressions on single lines: perl's rules for global replacement (each expected text
// below is what perl -e 's/E/R/g' gives), the line's own ^ and $, case and word rules, the
// literal prefix, limits that fail loudly and bad expressions with their caret.
#include "match/regex_matcher.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "match/replacement_template.h"

namespace tarnwick {
namespace {

struct RegexCase {
  const char* name;
  std::string expression;
  std::string line;
  std::string replacement;
  bool all;
  bool ignoreCase;
  bool word;
  std::string expected;
  bool unicode = false;
};

void PrintTo(const RegexCase& c, std::ostream* out) { *out << c.name; }

// The line after the edit, or "FAILED: reason".
std::string edited(std::string_view expression, const RegexSettings& settings, std::string_view replacement,
                   std::string_view line, bool all) {
  Regex regex;
  RegexError error;
  if (!compileRegex(expression, settings, regex, error)) return "BAD: " + error.message;
  ReplacementTemplate parsed;
  TemplateError templateError;
  if (!parseTemplate(replacement, {regex.naming}, parsed, templateError)) return "BAD: " + templateError.message;
  RegexScratch scratch = makeRegexScratch(regex);
  std::string out;
  std::string failure;
  std::size_t count = 0;
  if (rewriteWithRegex({regex, parsed, all}, scratch, line, out, count, failure) == RegexSearch::Failed) {
    return "FAILED: " + failure;
  }
  return out;
}

const std::vector<RegexCase> kRegexCases = {
    // Empty matches: tried once more at the same place for a non-empty one, then one byte on.
    {"EmptyMatchesEverywhere", "x*", "abc", "-", true, false, false, "-a-b-c-"},
    {"EmptyMatchAfterNonEmpty", "x*", "xab", "-", true, false, false, "--a-b-"},
    {"LazyEmptyThenOneByte", "a*?", "aaa", "-", true, false, false, "-------"},
    {"WordBoundaries", "\\b", "abc", "-", true, false, false, "-abc-"},
    {"LookaheadOrByte", "(?=ab)|b", "abcab", "-", true, false, false, "-a-c-a-"},
    {"EmptyLineTakesOneEmptyMatch", "^", "", "-", true, false, false, "-"},
    {"EmptyLineDollar", "$", "", "-", true, false, false, "-"},
    {"FirstOnly", "o", "foo boo", "0", false, false, false, "f0o boo"},
    {"FirstEmptyOnly", "x*", "abc", "-", false, false, false, "-abc"},
    // ^ and $ are the line's start and end, nothing else.
    {"CaretIsLineStart", "^a", "aaa", "-", true, false, false, "-aa"},
    {"DollarIsLineEnd", "a$", "aaa", "-", true, false, false, "aa-"},
    {"DollarNotBeforeCarriageReturn", "a$", "aa\r", "-", true, false, false, "aa\r"},
    {"DollarAtEnd", "$", "ab", "-", true, false, false, "ab-"},
    {"NewlineNeverInALine", "a\\n", "a", "-", true, false, false, "a"},
    // References in the replacement.
    {"GroupsSwapped", "(\\w+)=(\\w+)", "a=b c=d", "$2=$1", true, false, false, "b=a d=c"},
    {"WholeMatchTwice", "b+", "abbc", "[$0$0]", true, false, false, "a[bbbb]c"},
    {"NamedGroup", "(?<k>\\d+)px", "10px 2px", "${k}em", true, false, false, "10em 2em"},
    {"NumberInBraces", "(a)(b)", "ab", "${2}${1}0", true, false, false, "ba0"},
    {"DollarSign", "\\d+", "7 8", "$$$0", true, false, false, "$7 $8"},
    {"UnsetGroupIsEmpty", "(a)|(b)", "ab", "<$1$2>", true, false, false, "<a><b>"},
    {"BackReference", "(\\w)\\1", "aabbcd", "<$1>", true, false, false, "<a><b>cd"},
    {"ReplacementNotSearchedAgain", "a", "aa", "aa", true, false, false, "aaaa"},
    // Case and words.
    {"CaseFolded", "ab", "xAbaB", "-", true, true, false, "x--"},
    {"CaseFoldedPrefix", "ab\\d", "AB1 ab2 aB", "-", true, true, false, "- - aB"},
    {"WordOnly", "foo", "foo food afoo foo_ foo", "-", true, false, true, "- food afoo foo_ -"},
    {"WordAroundPunctuation", "-x-", "a-x-b -x-", "=", true, false, true, "a-x-b ="},
    {"WordEmptyMatchesTouch", "x*", "ab cd", "-", true, false, true, "ab cd"},
    {"WordTakesLongerAlternative", "foo|foobar", "foobar", "-", true, false, true, "-"},
    {"WordWithOpenQuote", "\\Qa+", "a+ ba+", "-", true, false, true, "- ba+"},
    {"WordAfterVerbs", "(*NO_JIT)ab", "ab xab", "-", true, false, true, "- xab"},
    // The literal prefix is searched first; the rest of the expression decides.
    {"PrefixThenDigits", "foo\\d+", "foo1 foo foo22", "N", true, false, false, "N foo N"},
    {"PrefixEscapedDot", "a\\.b", "a.b axb", "-", true, false, false, "- axb"},
    {"PrefixLastByteQuantified", "abc?", "ab abc", "-", true, false, false, "- -"},
    {"PrefixBeforeBrace", "ab{2}", "ab abb", "-", true, false, false, "ab -"},
    {"NoPrefixWithAlternation", "cat|dog", "hotdog cats", "-", true, false, false, "hot- -s"},
    {"AlternationInsideGroup", "x(a|b)", "xa xb xc", "-", true, false, false, "- - xc"},
    {"BarInClassIsNoAlternation", "a[|]b", "a|b ab", "-", true, false, false, "- ab"},
    {"PrefixOverlapsItself", "aab", "aaab", "-", true, false, false, "a-"},
    {"ExtendedModeNoPrefix", "a(?x) b | c", "ab c", "-", true, false, false, "- -"},
    {"BytesAboveAscii", "\xE4+", "a\xE4\xE4z", "-", true, false, false, "a-z"},
    {"ZeroByteInLine", "b", std::string("a\0b", 3), "-", true, false, false, std::string("a\0-", 3)},
    // Unicode text (perl -CSD with use utf8): characters, their properties and case, and bytes that
    // are no valid UTF-8 matched by nothing and left as they are.
    {"UnicodeDotIsACharacter", "a.b",
     "a\xF0\x9F\x98\x80"
     "b a\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
     "b",
     "-", true, false, false,
     "- a\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
     "b",
     true},
    {"UnicodeFolded", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89 \xC3\xA9t\xC3\xA9", "-", true, true, false, "- -", true},
    {"UnicodeKelvinSignIsAK", "k\\d",
     "\xE2\x84\xAA"
     "1 K2",
     "-", true, true, false, "- -", true},
    {"UnicodeWordRuleTakesMarks", "cafe", "cafe cafe\xCC\x81 caf\xC3\xA9", "-", true, false, true,
     "- cafe\xCC\x81 caf\xC3\xA9", true},
    {"UnicodeInvalidBytesNeverMatch", ".", "a\xFF\xC3z\xE2\x82", "-", true, false, false, "-\xFF\xC3-\xE2\x82", true},
    {"UnicodeInvalidByteIsNoWord", "\\b\\w+",
     "ab\xFF"
     "cd",
     "<$0>", true, false, false, "<ab>\xFF<cd>", true},
    {"UnicodeQuantifierTakesTheWholeCharacter", "a\xC3\xA9?", "a ab a\xC3\xA9", "-", true, false, false, "- -b -",
     true},
    {"UnicodeEmptyMatchesBetweenCharacters", "x*", "\xC3\xA9\xFF", "-", true, false, false, "-\xC3\xA9-\xFF-", true},
};

class RegexTable : public testing::TestWithParam<RegexCase> {};

TEST_P(RegexTable, RewritesAsPerlDoes) {
  const RegexCase& c = GetParam();
  RegexSettings settings;
  settings.ignoreCase = c.ignoreCase;
  settings.word = c.word;
  settings.unicode = c.unicode;
  EXPECT_EQ(edited(c.expression, settings, c.replacement, c.line, c.all), c.expected);
  // The same without the prefix search: the prefix may only make it faster.
  settings.usePrefix = false;
  EXPECT_EQ(edited(c.expression, settings, c.replacement, c.line, c.all), c.expected) << "without the prefix";
}

INSTANTIATE_TEST_SUITE_P(Lines, RegexTable, testing::ValuesIn(kRegexCases), testing::PrintToStringParamName());

struct PrefixCase {
  const char* expression;
  bool ignoreCase;
  std::string prefix;
};

TEST(RegexMatcher, PrefixIsWhatEveryMatchBeginsWith) {
  const PrefixCase cases[] = {
      {"foo\\d+", false, "foo"}, {"foo", false, "foo"},     {"abc?", false, "ab"},   {"abc*", false, "ab"},
      {"abc+", false, "ab"},     {"ab{2}", false, "a"},     {"a\\.b", false, "a.b"}, {"a\\db", false, "a"},
      {"cat|dog", false, ""},    {"x(a|b)", false, "x"},    {"^foo", false, ""},     {".foo", false, ""},
      {"(?i)foo", false, ""},    {"foo(?x) #|", false, ""}, {"Foo", true, "foo"},    {"a\xE4", true, "a"},
      {"a\\Q|\\E|b", false, ""}, {"a[|]b", false, "a"},     {"\\", false, ""},       {"a\\", false, ""},
  };
  for (const PrefixCase& c : cases) {
    Regex regex;
    RegexError error;
    RegexSettings settings;
    settings.ignoreCase = c.ignoreCase;
    if (!compileRegex(c.expression, settings, regex, error)) {
      EXPECT_EQ(c.prefix, "") << c.expression << ": " << error.message;
      continue;
    }
    EXPECT_EQ(regex.prefix, c.prefix) << c.expression;
  }
}

// One to five pieces, with the case and word rules each on one time in four.
std::string randomExpression(std::minstd_rand& random, const std::vector<std::string>& pieces,
                             RegexSettings& settings) {
  std::string expression;
  const int count = 1 + static_cast<int>(random() % 5);
  for (int i = 0; i < count; ++i) expression += pieces[random() % pieces.size()];
  settings.ignoreCase = random() % 4 == 0;
  settings.word = random() % 4 == 0;
  return expression;
}

// Random expressions made of literal bytes and a few operators, on random lines over the same
// bytes: every match found with the prefix search is the one found without it.
TEST(RegexMatcher, PrefixSearchFindsWhatThePlainSearchFinds) {
  const std::vector<std::string> pieces = {"a",     "b",     "ab",  "c", "\\.", ".", "a?",   "b*",    "c+",  "[ab]",
                                           "(a|b)", "(ab)?", "\\d", "|", "^",   "$", "a{2}", "(?=b)", "\\b", "x"};
  std::minstd_rand random(11);
  for (int round = 0; round < 3000; ++round) {
    RegexSettings settings;
    const std::string expression = randomExpression(random, pieces, settings);
    std::string line;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) line += "abAB.1 x"[random() % 8];
    const std::string withPrefix = edited(expression, settings, "<$0>", line, true);
    settings.usePrefix = false;
    ASSERT_EQ(withPrefix, edited(expression, settings, "<$0>", line, true))
        << "expression " << expression << " on \"" << line << "\"";
  }
}

// The same on characters by Unicode's rules: letters of two and three bytes, quantified, folded
// (the Kelvin sign folds with k, the long s with s), beside bytes that are no valid UTF-8.
TEST(RegexMatcher, PrefixSearchFindsWhatThePlainSearchFindsOnCharacters) {
  const std::vector<std::string> pieces = {"a",   "\xC3\xA9", "a\xC3\xA9?",  "\xC3\xA9+", "k", "s", "ks?", "K",
                                           "\\w", ".",        "[\xC3\xA9k]", "(a|s)",     "|", "x", "\\b"};
  const std::vector<std::string> characters = {"a", "A", "\xC3\xA9", "\xC3\x89", "k", "K",    "\xE2\x84\xAA",
                                               "s", "S", "\xC5\xBF", " ",        "x", "\xFF", "\xC3"};
  std::minstd_rand random(13);
  for (int round = 0; round < 3000; ++round) {
    RegexSettings settings;
    const std::string expression = randomExpression(random, pieces, settings);
    settings.unicode = true;
    std::string line;
    const int length = static_cast<int>(random() % 16);
    for (int i = 0; i < length; ++i) line += characters[random() % characters.size()];
    const std::string withPrefix = edited(expression, settings, "<$0>", line, true);
    settings.usePrefix = false;
    ASSERT_EQ(withPrefix, edited(expression, settings, "<$0>", line, true))
        << "expression " << expression << " on \"" << line << "\"";
  }
}

// Every match of a line, with its groups, as "start-stop(group start-stop...)"; or "FAILED".
std::string matchesOf(const Regex& regex, RegexScratch& scratch, std::string_view line) {
  std::string shown;
  RegexCursor cursor;
  GroupSpans groups;
  std::string failure;
  for (;;) {
    const RegexSearch found = nextRegexMatch(regex, scratch, line, cursor, groups, failure);
    if (found == RegexSearch::Failed) return shown + "FAILED";
    if (found == RegexSearch::NotFound) return shown;
    for (const GroupSpan& group : groups) {
      shown += group.start == kUnsetGroup.start ? std::string("u")
                                                : std::to_string(group.start) + "-" + std::to_string(group.stop);
      shown += ' ';
    }
    shown += '|';
  }
}

TEST(RegexMatcher, WhatIsSearchedOverBlocks) {
  const struct {
    const char* expression;
    bool overBlocks;
  } cases[] = {
      {"foo\\d+", true},
      {"[T]arnwick-(\\d+)", true},
      {"a\\sb", true},
      {"(?i)a.b", true},
      {"(?<n>a)|b", true},
      {"a(?:b|c)\\b", true},
      {"a[$^]b\\$", true},
      {"a\\Q^$\\E", true},
      {"^a", false},
      {"a$", false},
      {"a(?=b)", false},
      {"(?<=a)b", false},
      {"(?<!a)b", false},
      {"(a)\\1", false},
      {"(a)\\g1", false},
      {"(?<n>a)\\k<n>", false},
      {"a*+b", false},
      {"(?>ab)", false},
      {"a(*COMMIT)b", false},
      {"(?x) a", false},
      {"(a)(?(1)b)", false},
      {"a(?R)?b", false},
      {"(a)(?-1)", false},
      {"x*", false},
      {"(*UTF)\xC3\xA4", false},
      {"\\Aa", false},
      {"a\\z", false},
      {"a\\Kb", false},
  };
  for (const auto& c : cases) {
    Regex regex;
    RegexError error;
    ASSERT_TRUE(compileRegex(c.expression, RegexSettings{}, regex, error)) << c.expression << ": " << error.message;
    EXPECT_EQ(regexSearchesBlocks(regex), c.overBlocks) << c.expression;
  }
  // By Unicode's rules too, which the JIT compiles (the block search needs it), invalid bytes and all.
  RegexSettings unicode;
  unicode.unicode = true;
  unicode.word = true;
  Regex regex;
  RegexError error;
  ASSERT_TRUE(compileRegex("\\w+\xC3\xA9", unicode, regex, error)) << error.message;
  EXPECT_TRUE(regexSearchesBlocks(regex));
}

// Random expressions over random blocks of lines (LF and CR LF ends, lone CRs): where the
// expression is searched over blocks, every line's matches and groups are those it has alone.
// Unicode text also holds a two-byte letter, whose bytes alone are no valid UTF-8.
void checkBlockSearch(bool unicode, unsigned seed) {
  const std::vector<std::string> pieces = {"a",   "b",   "ab",    "\\s",  "\\r",   "\\n",   ".",       "a?",
                                           "b*",  "c+",  "[ab]",  "[^a]", "(a|b)", "(ab)?", "\\d",     "|",
                                           "\\b", "\\B", "(?s).", "\\R",  "x",     "\\h",   "(a\\s?)", "{2}"};
  const std::string_view bytes = unicode ? "abAB1 x\r\n\n\xC3\xA9\xC3\xA9\xA9" : "abAB1 x\r\n\n";
  std::minstd_rand random(seed);
  int searched = 0;
  for (int round = 0; round < 4000; ++round) {
    RegexSettings settings;
    const std::string expression = randomExpression(random, pieces, settings);
    settings.unicode = unicode;
    Regex regex;
    RegexError error;
    if (!compileRegex(expression, settings, regex, error) || !regexSearchesBlocks(regex)) continue;
    ++searched;
    std::string block;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) block += bytes[random() % bytes.size()];
    // Whole lines, as the block search is given them: cut at each LF, a CR before it left out.
    RegexScratch alone = makeRegexScratch(regex);
    RegexScratch overBlock = makeRegexScratch(regex);
    setRegexBlock(overBlock, block);
    for (std::size_t start = 0; start <= block.size();) {
      std::size_t lf = block.find('\n', start);
      const std::size_t next = lf == std::string::npos ? block.size() + 1 : lf + 1;
      if (lf == std::string::npos) lf = block.size();
      const std::size_t textEnd = lf > start && block[lf - 1] == '\r' && lf < block.size() ? lf - 1 : lf;
      const std::string_view line = std::string_view(block).substr(start, textEnd - start);
      const std::string own(line);
      ASSERT_EQ(matchesOf(regex, overBlock, line), matchesOf(regex, alone, own))
          << "expression " << expression << " in line at " << start << " of \"" << block << "\"";
      start = next;
    }
  }
  EXPECT_GT(searched, 1000);
}

TEST(RegexMatcher, BlockSearchFindsWhatEachLineFinds) {
  checkBlockSearch(false, 23);
  checkBlockSearch(true, 29);
}

// A search that runs into PCRE2's match limit is an error with its words, never "no match".
TEST(RegexMatcher, MatchLimitIsAFailureNotANoMatch) {
  RegexSettings settings;
  settings.matchLimit = 1000;
  const std::string line = std::string(30, 'a') + "b";
  EXPECT_EQ(edited("(a+)+$", settings, "-", line, true), "FAILED: match limit exceeded");
  EXPECT_EQ(edited("(\\w+\\s?)+$", settings, "-", std::string(30, 'a') + "!", false), "FAILED: match limit exceeded");
}

TEST(RegexMatcher, DepthLimitIsAFailureNotANoMatch) {
  RegexSettings settings;
  settings.depthLimit = 10;
  const std::string line = std::string(200, 'a') + "c";
  // The interpreter keeps the depth limit; the JIT has its own stack instead.
  EXPECT_EQ(edited("(*NO_JIT)(a|b)*c", settings, "-", line, true), "FAILED: matching depth limit exceeded");
}

TEST(RegexMatcher, JitStackLimitIsAFailureNotANoMatch) {
  const std::string line = std::string(200000, 'a') + "c";
  const std::string result = edited("(?:(a)|b)*c", {}, "-", line, true);
  EXPECT_EQ(result.rfind("FAILED: ", 0), 0u) << result.substr(0, 80);
}

struct BadExpression {
  const char* expression;
  std::string shown;  // describeRegexError's text
};

TEST(RegexMatcher, BadExpressionShowsACaretUnderTheOffset) {
  const BadExpression cases[] = {
      {"(ab", "missing closing parenthesis at offset 3\n  (ab\n     ^"},
      {"a[b", "missing terminating ] for character class at offset 3\n  a[b\n     ^"},
      {"x**", "quantifier does not follow a repeatable item at offset 2\n  x**\n    ^"},
      {"\t(", "missing closing parenthesis at offset 2\n  \t(\n  \t ^"},
      {"\xC3\xA4(", "missing closing parenthesis at offset 3\n  \xC3\xA4(\n    ^"},
      {"a\x01(", "missing closing parenthesis at offset 3\n  a?(\n     ^"},
      {"\\", "\\ at end of pattern at offset 1\n  \\\n   ^"},
  };
  for (const BadExpression& c : cases) {
    Regex regex;
    RegexError error;
    ASSERT_FALSE(compileRegex(c.expression, {}, regex, error)) << c.expression;
    EXPECT_EQ(describeRegexError(c.expression, error), c.shown);
  }
}

// The offset is the user's own, also where the word rule encloses the expression.
TEST(RegexMatcher, BadExpressionOffsetIsTheUsersWithTheWordRule) {
  Regex regex;
  RegexError error;
  RegexSettings settings;
  settings.word = true;
  ASSERT_FALSE(compileRegex("ab)", settings, regex, error));
  EXPECT_EQ(error.offset, 2u);
}

TEST(RegexMatcher, NamingListsGroupsAndNames) {
  Regex regex;
  RegexError error;
  ASSERT_TRUE(compileRegex("(a)(?<word>b)(?:c)(?<n2>d)", {}, regex, error));
  EXPECT_EQ(regex.naming.groupCount, 3u);
  const std::vector<std::pair<std::string, std::uint32_t>> names = {{"n2", 3}, {"word", 2}};
  EXPECT_EQ(regex.naming.names, names);
}

// A Regex is shared; each thread has its scratch. Two scratches used in turn do not disturb
// each other's matches.
TEST(RegexMatcher, ScratchesAreIndependent) {
  Regex regex;
  RegexError error;
  ASSERT_TRUE(compileRegex("(\\d+)", {}, regex, error));
  RegexScratch first = makeRegexScratch(regex);
  RegexScratch second = makeRegexScratch(regex);
  RegexCursor a;
  RegexCursor b;
  GroupSpans groupsA;
  GroupSpans groupsB;
  std::string failure;
  ASSERT_EQ(nextRegexMatch(regex, first, "x12 345", a, groupsA, failure), RegexSearch::Found);
  ASSERT_EQ(nextRegexMatch(regex, second, "6 78", b, groupsB, failure), RegexSearch::Found);
  ASSERT_EQ(nextRegexMatch(regex, first, "x12 345", a, groupsA, failure), RegexSearch::Found);
  EXPECT_EQ(groupsA[1].start, 4u);
  EXPECT_EQ(groupsA[1].stop, 7u);
  EXPECT_EQ(groupsB[1].start, 0u);
  EXPECT_EQ(nextRegexMatch(regex, first, "x12 345", a, groupsA, failure), RegexSearch::NotFound);
}

// With (*UTF) an empty match moves on by a whole character, never into one.
TEST(RegexMatcher, EmptyMatchStepsOverAWholeUtf8Character) {
  EXPECT_EQ(edited("(*UTF)x*", {}, "-",
                   "\xC3\xA4"
                   "b",
                   true),
            "-\xC3\xA4-b-");
}

}  // namespace
}  // namespace tarnwick
