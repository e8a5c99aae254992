// Many literals at once: the pairs file, and the automaton and Hyperscan against a naive
// reference that tries every key at every place, on fixed and random tables.
#include "match/map/map_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "match/map/key_map.h"
#include "match/literal_search.h"

namespace tarnwick {
namespace {

struct MapFileCase {
  const char* name;
  std::string text;
  bool ignoreCase;
  std::vector<KeyMapEntry> entries;  // when it parses
  std::size_t errorLine;             // 0 when it parses
  std::string message;
};

TEST(KeyMap, ParsesPairsAndNamesTheBadLine) {
  const MapFileCase cases[] = {
      {"Pairs", "a\tb\ncc\tdd\n", false, {{"a", "b"}, {"cc", "dd"}}, 0, ""},
      {"NoFinalLineEnd", "a\tb", false, {{"a", "b"}}, 0, ""},
      {"CarriageReturnBeforeLineEnd", "a\tb\r\nc\td\r\n", false, {{"a", "b"}, {"c", "d"}}, 0, ""},
      {"LoneCarriageReturnIsData", "a\tb\rc\n", false, {{"a", "b\rc"}}, 0, ""},
      {"EmptyValue", "a\t\n", false, {{"a", ""}}, 0, ""},
      {"TabsInValue", "a\tb\tc\n", false, {{"a", "b\tc"}}, 0, ""},
      {"SpacesKept", " a \t b \n", false, {{" a ", " b "}}, 0, ""},
      {"Empty", "", false, {}, 0, ""},
      {"NoTab", "a\tb\nab\n", false, {}, 2, "no TAB between KEY and VALUE (each line is KEY, a TAB, VALUE)"},
      {"EmptyLine", "a\tb\n\nc\td\n", false, {}, 2, "an empty line (each line is KEY, a TAB, VALUE)"},
      {"EmptyKey", "a\tb\n\tc\n", false, {}, 2, "the KEY is empty"},
      {"Duplicate", "a\tb\nc\td\na\te\n", false, {}, 3, "the KEY 'a' is already on line 1"},
      {"CaseDistinct", "a\tb\nA\tc\n", false, {{"a", "b"}, {"A", "c"}}, 0, ""},
      {"DuplicateIgnoringCase", "a\tb\nA\tc\n", true, {}, 2, "the KEY 'A' is already on line 1 (ignoring case)"},
  };
  for (const MapFileCase& c : cases) {
    std::vector<KeyMapEntry> entries;
    KeyMapError error;
    const bool parsed = parseKeyMap(c.text, c.ignoreCase, entries, error);
    ASSERT_EQ(parsed, c.errorLine == 0) << c.name << ": " << error.message;
    if (parsed) {
      ASSERT_EQ(entries.size(), c.entries.size()) << c.name;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].key, c.entries[i].key) << c.name;
        EXPECT_EQ(entries[i].value, c.entries[i].value) << c.name;
      }
    } else {
      EXPECT_EQ(error.lineNumber, c.errorLine) << c.name;
      EXPECT_EQ(error.message, c.message) << c.name;
    }
  }
}

// At each place every key is tried, the longest that fits (and keeps the word rule) is taken
// and the search goes on after it; otherwise one byte on.
std::vector<MapHit> naiveHits(const std::vector<std::string>& keys, std::string_view line, bool ignoreCase, bool word) {
  std::vector<MapHit> hits;
  for (std::size_t at = 0; at < line.size();) {
    bool found = false;
    MapHit best;
    for (std::uint32_t k = 0; k < keys.size(); ++k) {
      const std::string& key = keys[k];
      if (key.size() > line.size() - at || (found && key.size() <= best.stop - best.start)) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        same = ignoreCase ? foldByte(line[at + i]) == foldByte(key[i]) : line[at + i] == key[i];
      }
      if (!same || (word && touchesWord(line, at, at + key.size()))) continue;
      best = {at, at + key.size(), k};
      found = true;
    }
    if (found) {
      hits.push_back(best);
      at = best.stop;
    } else {
      ++at;
    }
  }
  return hits;
}

std::string shown(const std::vector<MapHit>& hits) {
  std::string text;
  for (const MapHit& h : hits) {
    text += "[" + std::to_string(h.start) + "," + std::to_string(h.stop) + ")#" + std::to_string(h.key) + " ";
  }
  return text;
}

std::vector<MapBackend> backendsHere() {
  std::vector<MapBackend> backends = {MapBackend::Automaton};
  if (hyperscanAvailable()) backends.push_back(MapBackend::Hyperscan);
  return backends;
}

std::vector<MapHit> hitsOf(MapBackend backend, const std::vector<std::string>& keys, std::string_view line,
                           bool ignoreCase, bool word) {
  MapMatcher matcher;
  std::string error;
  EXPECT_TRUE(buildMapMatcher(keys, ignoreCase, word, backend, matcher, error)) << error;
  EXPECT_EQ(matcher.backend, backend);
  MapScratch scratch = makeMapScratch(matcher);
  std::vector<MapHit> hits;
  std::string failure;
  EXPECT_TRUE(findMapHits(matcher, scratch, line, hits, failure)) << failure;
  return hits;
}

struct MapCase {
  const char* name;
  std::vector<std::string> keys;
  std::string line;
  bool ignoreCase;
  bool word;
  std::string expected;  // as shown() prints the hits
};

TEST(MapMatcher, LeftmostThenLongestThenOnAfterIt) {
  const MapCase cases[] = {
      {"Leftmost", {"bc", "ab"}, "abc", false, false, "[0,2)#1 "},
      {"LongestAtThePlace", {"a", "abc", "ab"}, "abcd", false, false, "[0,3)#1 "},
      {"LongerStartingLaterLoses", {"ab", "bcdef"}, "abcdef", false, false, "[0,2)#0 "},
      {"OnAfterTheHit", {"aa"}, "aaaaa", false, false, "[0,2)#0 [2,4)#0 "},
      {"PrefixKeyAfterFailedLonger", {"abcd", "bc", "d"}, "abcxd", false, false, "[1,3)#1 [4,5)#2 "},
      {"PendingAtLineEnd", {"abcde", "bc", "d"}, "abcd", false, false, "[1,3)#1 [3,4)#2 "},
      {"SuffixKeys", {"she", "he", "hers"}, "ushers", false, false, "[1,4)#0 "},
      {"CaseFolded", {"ab"}, "xAB aB", true, false, "[1,3)#0 [4,6)#0 "},
      {"WordAtLineStartAndEnd", {"ab"}, "ab xab ab", false, true, "[0,2)#0 [7,9)#0 "},
      {"WordPicksShorterKey", {"foo", "foob"}, "foo food", false, true, "[0,3)#0 "},
      {"WordPicksLongerKey", {"foo", "foo bar"}, "foo bar", false, true, "[0,7)#1 "},
      {"WordSkipsInside", {"b"}, "abc b", false, true, "[4,5)#0 "},
      {"NoKeyInLine", {"zz"}, "abc", false, false, ""},
      {"EmptyLine", {"a"}, "", false, false, ""},
      {"HighAndZeroBytes", {std::string("\xE4\0", 2)}, std::string("a\xE4\0", 3), false, false, "[1,3)#0 "},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(shown(naiveHits(c.keys, c.line, c.ignoreCase, c.word)), c.expected) << c.name << " (reference)";
    for (MapBackend backend : backendsHere()) {
      EXPECT_EQ(shown(hitsOf(backend, c.keys, c.line, c.ignoreCase, c.word)), c.expected)
          << c.name << (backend == MapBackend::Hyperscan ? " (Hyperscan)" : " (automaton)");
    }
  }
}

// One to twelve distinct keys of one to `longest` bytes of the alphabet (folded with ignoreCase).
std::vector<std::string> randomKeys(std::minstd_rand& random, const std::string& alphabet, int longest,
                                    bool ignoreCase) {
  std::set<std::string> distinct;
  const int keyCount = 1 + static_cast<int>(random() % 12);
  for (int k = 0; k < keyCount; ++k) {
    std::string key;
    const int length = 1 + static_cast<int>(random() % longest);
    for (int i = 0; i < length; ++i) key += alphabet[random() % alphabet.size()];
    distinct.insert(ignoreCase ? foldText(key) : key);
  }
  return std::vector<std::string>(distinct.begin(), distinct.end());
}

// Random tables over a small alphabet, so that keys overlap, share prefixes and suffixes and
// contain each other; lines over the same bytes with word and non-word bytes mixed in.
TEST(MapMatcher, RandomTablesAgreeWithTheReference) {
  std::minstd_rand random(3);
  const std::string alphabet = "abAB -";
  for (int round = 0; round < 400; ++round) {
    const bool ignoreCase = round % 2 == 1;
    const bool word = round % 3 == 0;
    std::vector<std::string> keys = randomKeys(random, alphabet, 4, ignoreCase);
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<MapMatcher> matchers;
    for (MapBackend backend : backendsHere()) {
      MapMatcher matcher;
      std::string error;
      ASSERT_TRUE(buildMapMatcher(keys, ignoreCase, word, backend, matcher, error)) << error;
      matchers.push_back(matcher);
    }
    for (int l = 0; l < 20; ++l) {
      std::string line;
      const int length = static_cast<int>(random() % 30);
      for (int i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
      const std::string expected = shown(naiveHits(keys, line, ignoreCase, word));
      for (const MapMatcher& matcher : matchers) {
        MapScratch scratch = makeMapScratch(matcher);
        std::vector<MapHit> hits;
        std::string failure;
        ASSERT_TRUE(findMapHits(matcher, scratch, line, hits, failure)) << failure;
        std::string keyList;
        for (const std::string& k : keys) keyList += "'" + k + "' ";
        ASSERT_EQ(shown(hits), expected) << (matcher.backend == MapBackend::Hyperscan ? "Hyperscan" : "automaton")
                                         << " keys " << keyList << "line '" << line << "' ignoreCase " << ignoreCase
                                         << " word " << word;
      }
    }
  }
}

// The earliest byte of the line at which some key ends (npos when none does).
std::size_t firstKeyEnd(const std::vector<std::string>& keys, std::string_view line, bool ignoreCase) {
  std::size_t first = std::string_view::npos;
  for (const std::string& key : keys) {
    for (std::size_t at = 0; at + key.size() <= line.size(); ++at) {
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        same = ignoreCase ? foldByte(line[at + i]) == foldByte(key[i]) : line[at + i] == key[i];
      }
      if (same) first = std::min(first, at + key.size() - 1);
    }
  }
  return first;
}

// Lines cut from a block scanned at once get the hits they get alone, and the block search
// names the first line with a key end: random tables over blocks of short, long and empty lines
// ending in LF or CR LF, so that the block's streams are uneven and keys sit at lines' edges; a
// CR in a key may meet the one before a LF, which is no part of the line.
TEST(MapMatcher, BlockScanAgreesWithLineByLine) {
  std::minstd_rand random(5);
  const std::string alphabet = "abAB -\r";
  for (int round = 0; round < 300; ++round) {
    const bool ignoreCase = round % 2 == 1;
    const bool word = round % 3 == 0;
    const std::vector<std::string> keys = randomKeys(random, alphabet, 5, ignoreCase);
    MapMatcher matcher;
    std::string error;
    ASSERT_TRUE(buildMapMatcher(keys, ignoreCase, word, MapBackend::Automaton, matcher, error)) << error;
    ASSERT_TRUE(mapSearchesBlocks(matcher));
    std::string block;
    const int lines = static_cast<int>(random() % 40);
    for (int l = 0; l < lines; ++l) {
      const int length = random() % 8 == 0 ? 100 + static_cast<int>(random() % 300) : static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) block += alphabet[random() % alphabet.size()];
      block += random() % 4 == 0 ? "\r\n" : "\n";
    }
    MapScratch scratch = makeMapScratch(matcher);
    setMapBlock(scratch, block);
    std::vector<std::size_t> lineStarts;
    for (std::size_t at = 0; at < block.size(); at = block.find('\n', at) + 1) lineStarts.push_back(at);
    // Each line's first key end, as offsets of the block; the search counts one at the CR before a LF.
    std::vector<std::size_t> keyEnds;
    std::vector<MapHit> blockHits;
    std::uint64_t linesWithHits = 0;
    for (const std::size_t start : lineStarts) {
      const std::size_t lf = block.find('\n', start);
      const std::size_t textEnd = lf > start && block[lf - 1] == '\r' ? lf - 1 : lf;
      const std::string_view line(block.data() + start, textEnd - start);
      const std::size_t end = firstKeyEnd(keys, std::string_view(block.data() + start, lf - start), ignoreCase);
      if (end != std::string_view::npos) keyEnds.push_back(start + end);
      std::vector<MapHit> hits;
      std::string failure;
      ASSERT_TRUE(findMapHits(matcher, scratch, line, hits, failure)) << failure;
      std::string keyList;
      for (const std::string& k : keys) keyList += "'" + k + "' ";
      ASSERT_EQ(shown(hits), shown(naiveHits(keys, line, ignoreCase, word)))
          << "keys " << keyList << "line '" << line << "' ignoreCase " << ignoreCase << " word " << word;
      for (const MapHit& hit : hits) blockHits.push_back({start + hit.start, start + hit.stop, hit.key});
      linesWithHits += hits.empty() ? 0 : 1;
    }
    // All of the block's hits at once, where no key holds a CR.
    const bool carriageReturnInKey =
        std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.find('\r') != std::string::npos; });
    ASSERT_EQ(mapHitsOverBlocks(matcher), !carriageReturnInKey);
    if (!carriageReturnInKey) {
      std::vector<MapHit> all;
      std::uint64_t hitLines = 0;
      findBlockHits(matcher, scratch, all, hitLines);
      EXPECT_EQ(shown(all), shown(blockHits));
      EXPECT_EQ(hitLines, linesWithHits);
    }
    // The searches as the stream asks them, from each line's start.
    for (const std::size_t start : lineStarts) {
      std::size_t at = 0;
      const auto expected = std::lower_bound(keyEnds.begin(), keyEnds.end(), start);
      ASSERT_EQ(findMapInBlock(matcher, scratch, start, at), expected != keyEnds.end()) << "from " << start;
      if (expected != keyEnds.end()) {
        EXPECT_EQ(at, *expected) << "from " << start;
      }
    }
    setMapBlock(scratch, {});
  }
  // A key holding a LF would be found across a line's end, so such keys go line by line.
  MapMatcher matcher;
  std::string error;
  ASSERT_TRUE(buildMapMatcher({"a", "b\nc"}, false, false, MapBackend::Automaton, matcher, error)) << error;
  EXPECT_FALSE(mapSearchesBlocks(matcher));
  if (hyperscanAvailable()) {
    ASSERT_TRUE(buildMapMatcher({"a"}, false, false, MapBackend::Hyperscan, matcher, error)) << error;
    EXPECT_FALSE(mapSearchesBlocks(matcher));
  }
}

// Thousands of keys, as a rename of identifiers has: both backends still agree.
TEST(MapMatcher, ManyKeysAgree) {
  std::minstd_rand random(9);
  std::set<std::string> distinct;
  while (distinct.size() < 5000) {
    std::string key = "id";
    const int length = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < length; ++i) key += "abcdefghij_0123"[random() % 15];
    distinct.insert(key);
  }
  const std::vector<std::string> keys(distinct.begin(), distinct.end());
  std::string line;
  for (int i = 0; i < 300; ++i) line += (random() % 2 ? keys[random() % keys.size()] : "x") + " (";
  for (bool word : {false, true}) {
    const std::string expected = shown(naiveHits(keys, line, false, word));
    for (MapBackend backend : backendsHere()) {
      EXPECT_EQ(shown(hitsOf(backend, keys, line, false, word)), expected) << "word " << word;
    }
  }
}

// Auto takes the automaton while its table is small, and Hyperscan (where there is one) for keys
// whose table would pass the budget: here 3,000 keys of 24 bytes of every value.
TEST(MapMatcher, AutoChoosesByTheAutomatonsSize) {
  MapMatcher matcher;
  std::string error;
  ASSERT_TRUE(buildMapMatcher({"a", "bc"}, false, false, MapBackend::Auto, matcher, error));
  EXPECT_EQ(matcher.backend, MapBackend::Automaton);
  std::minstd_rand random(4);
  std::set<std::string> distinct;
  while (distinct.size() < 3000) {
    std::string key(24, '\0');
    for (char& c : key) c = static_cast<char>(random() % 256);
    distinct.insert(key);
  }
  const std::vector<std::string> keys(distinct.begin(), distinct.end());
  ASSERT_TRUE(buildMapMatcher(keys, false, false, MapBackend::Auto, matcher, error)) << error;
  EXPECT_EQ(matcher.backend, hyperscanAvailable() ? MapBackend::Hyperscan : MapBackend::Automaton);
  // Whichever it is, it finds what the reference finds.
  const std::string line = "x" + keys[7] + keys[9] + "y";
  MapScratch scratch = makeMapScratch(matcher);
  std::vector<MapHit> hits;
  std::string failure;
  ASSERT_TRUE(findMapHits(matcher, scratch, line, hits, failure));
  EXPECT_EQ(shown(hits), shown(naiveHits(keys, line, false, false)));
}

// A table past 4 G transitions is refused before it is built: here every byte value and 17 MB
// of key bytes.
TEST(MapMatcher, AutomatonPastItsRowNumbersIsRefused) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  MapMatcher matcher;
  std::string error;
  EXPECT_FALSE(
      buildMapMatcher({everyByte, std::string(17000000, 'a')}, false, false, MapBackend::Automaton, matcher, error));
  EXPECT_EQ(error, "the keys are too many for the automaton");
}

}  // namespace
}  // namespace tarnwick
