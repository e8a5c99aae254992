// Literal search with case folding and the word rule, against a plain reference at every place.
#include "match/literal_search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <vector>

#include "match/byte_search.h"

namespace tarnwick {
namespace {

// Every place in order, compared byte by byte: the reference the fast search must agree with.
std::size_t naiveFind(std::string_view needle, std::string_view line, std::size_t from, bool ignoreCase, bool word) {
  for (std::size_t at = from; at + needle.size() <= line.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < needle.size() && same; ++i) {
      same = ignoreCase ? foldByte(line[at + i]) == foldByte(needle[i]) : line[at + i] == needle[i];
    }
    if (!same) continue;
    const bool before = at > 0 && isWordByte(line[at - 1]);
    const bool after = at + needle.size() < line.size() && isWordByte(line[at + needle.size()]);
    if (!word || (!before && !after)) return at;
  }
  return kNoMatch;
}

struct LiteralCase {
  const char* name;
  std::string needle;
  std::string line;
  bool ignoreCase;
  bool word;
  std::size_t expected;
};

TEST(LiteralSearch, FindsWithCaseAndWordRules) {
  const LiteralCase cases[] = {
      {"Plain", "ab", "xxab", false, false, 2},
      {"CaseMatters", "ab", "xAB", false, false, kNoMatch},
      {"CaseFolded", "ab", "xAB", true, false, 1},
      {"FoldedNeedle", "AB", "xab", true, false, 1},
      {"FoldedOnlyAscii", "\xE4", "\xC4", true, false, kNoMatch},
      {"FoldedPunctuation", "[", "{[", true, false, 1},
      {"WordAtLineStart", "foo", "foo bar", false, true, 0},
      {"WordAtLineEnd", "bar", "foo bar", false, true, 4},
      {"WordInsideWord", "oo", "foo boo oo", false, true, 8},
      {"WordUnderscoreIsWord", "a", "_a a", false, true, 3},
      {"WordDigitIsWord", "a", "1a a", false, true, 3},
      {"WordHighByteIsNot", "a",
       "\xE4"
       "a",
       false, true, 1},
      {"WordWholeLine", "abc", "abc", false, true, 0},
      {"WordNeedleOfPunctuation", "--", "a-- --", false, true, 4},
      {"WordFolded", "ab", "xAB AB", true, true, 4},
      {"NeedleLongerThanLine", "abc", "ab", false, false, kNoMatch},
      {"ZeroBytes", std::string("\0b", 2), std::string("a\0b", 3), false, false, 1},
  };
  for (const LiteralCase& c : cases) {
    const LiteralPattern pattern = makeLiteralPattern(c.needle, c.ignoreCase, c.word);
    EXPECT_EQ(findLiteral(pattern, c.line, 0), c.expected) << c.name;
  }
}

// Every length up to past the 16-byte groups, needles among false starts of their own bytes in
// both cases, from every offset; each line in a buffer of its exact size, for the sanitizers.
TEST(LiteralSearch, AgreesWithTheReferenceEverywhere) {
  const std::string needles[] = {"n", "nE", "n_e", "needle", "0123456789abcdef", "0123456789abcdefG"};
  std::minstd_rand random(5);
  for (const std::string& needle : needles) {
    const std::string bytes = needle + "xN -";
    for (std::size_t length = 0; length <= 70; ++length) {
      for (int round = 0; round < 6; ++round) {
        std::vector<char> storage(length);
        for (char& byte : storage) byte = bytes[random() % bytes.size()];
        const std::string_view line(storage.data(), storage.size());
        const bool ignoreCase = round % 2 == 1;
        const bool word = round % 3 == 2;
        const LiteralPattern pattern = makeLiteralPattern(needle, ignoreCase, word);
        for (std::size_t from = 0; from <= length; from += 1 + length / 8) {
          ASSERT_EQ(findLiteral(pattern, line, from), naiveFind(needle, line, from, ignoreCase, word))
              << "needle \"" << needle << "\" in \"" << line << "\" from " << from << " ignoreCase " << ignoreCase
              << " word " << word;
        }
      }
    }
  }
}

// The keep layout counts line ends over whole stretches of a block, sixteen bytes at a time and
// 255 groups to a round; every length across those steps against the standard count.
TEST(ByteSearch, CountsAndFindsTheLastByteAtEveryLength) {
  std::minstd_rand random(2);
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u, 4079u, 4080u, 4081u, 9000u}) {
    std::vector<char> storage(length);
    for (char& byte : storage) byte = random() % 3 == 0 ? '\n' : 'x';
    const char* const begin = storage.data();
    const char* const end = begin + length;
    ASSERT_EQ(countByte(begin, end, '\n'), static_cast<std::size_t>(std::count(begin, end, '\n'))) << length;
    const auto last = std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(begin), '\n');
    const char* const expected = last.base() == begin ? nullptr : last.base() - 1;
    ASSERT_EQ(findLastByte(begin, end, '\n'), expected) << length;
  }
}

}  // namespace
}  // namespace tarnwick
