// UTF-16 searches in the file's own bytes against a reference that walks the code units one by
// one: random texts of units whose bytes look like line ends, surrogates and the needle at odd
// offsets.
#include "rewrite/wide_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

std::string unitsOf(const std::vector<std::uint16_t>& units, UnitOrder order) {
  std::string bytes;
  for (const std::uint16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += order.bigEndian ? high : low;
    bytes += order.bigEndian ? low : high;
  }
  return bytes;
}

// Units whose bytes are 0A, 00, 0D or the bytes of one another shifted by one.
const std::vector<std::uint16_t> kAwkwardUnits = {0x000A, 0x0A00, 0x0A0A, 0x000D, 0x0D0A, 0x010A,
                                                  0x0061, 0x6100, 0x6161, 0xD83D, 0xDE00};

std::size_t referenceFind(const std::string& text, const std::string& needle, std::size_t from) {
  for (std::size_t at = from; at + needle.size() <= text.size(); at += 2) {
    if (text.compare(at, needle.size(), needle) == 0) return at;
  }
  return std::string::npos;
}

std::size_t referenceLineFeed(const std::string& text, std::size_t from, UnitOrder order) {
  for (std::size_t at = from; at + 2 <= text.size(); at += 2) {
    if (unitAt(text.data() + at, order) == 0x000A) return at;
  }
  return text.size();
}

bool referencePaired(const std::vector<std::uint16_t>& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    const bool lowNext = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    const bool highBefore = i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF;
    if ((high && !lowNext) || (low && !highBefore)) return false;
  }
  return true;
}

TEST(WideLines, SearchesTakeOnlyWholeUnitsAsTheReferenceDoes) {
  std::mt19937 random(20);
  std::uniform_int_distribution<std::size_t> pick(0, kAwkwardUnits.size() - 1);
  for (int round = 0; round < 4000; ++round) {
    const UnitOrder order{round % 2 == 1};
    std::vector<std::uint16_t> textUnits(random() % 80);
    for (auto& unit : textUnits) unit = kAwkwardUnits[pick(random)];
    // A quarter of the texts hold their surrogates in pairs alone.
    if (round % 4 == 0) {
      for (std::size_t i = 0; i < textUnits.size(); ++i) {
        if (textUnits[i] == 0xDE00) textUnits[i] = 0x0061;
        if (textUnits[i] == 0xD83D) textUnits.insert(textUnits.begin() + static_cast<std::ptrdiff_t>(++i), 0xDE00);
      }
    }
    std::vector<std::uint16_t> needleUnits(1 + random() % 5);
    for (auto& unit : needleUnits) unit = kAwkwardUnits[pick(random)];
    const std::string text = unitsOf(textUnits, order);
    const std::string needle = unitsOf(needleUnits, order);
    const std::size_t from = 2 * (random() % (textUnits.size() + 1));
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(findUnits(text, needle, from), referenceFind(text, needle, from));
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    EXPECT_EQ(static_cast<std::size_t>(findLineFeedUnit(begin + from, end, order) - begin),
              referenceLineFeed(text, from, order));
    std::size_t last = text.size();
    std::uint64_t count = 0;
    for (std::size_t at = referenceLineFeed(text, 0, order); at != text.size();
         at = referenceLineFeed(text, at + 2, order)) {
      last = at;
      ++count;
    }
    const char* const lastFound = findLastLineFeedUnit(begin, end, order);
    EXPECT_EQ(lastFound == nullptr ? text.size() : static_cast<std::size_t>(lastFound - begin), last);
    EXPECT_EQ(countLineFeedUnits(begin, end, order), count);
    EXPECT_EQ(surrogatesPaired(text, order), referencePaired(textUnits));
  }
}

struct WideSpanCase {
  const char* name;
  MatchMode mode;
  std::u16string line;
  std::u16string first;   // the find text or the only or begin marker
  std::u16string second;  // the end marker of BeginEnd
  bool include;
  std::size_t start;  // in units; npos when there is no span
  std::size_t stop;
};

void PrintTo(const WideSpanCase& c, std::ostream* out) { *out << c.name; }

const std::vector<WideSpanCase> kWideSpanCases = {
    // In LE bytes «\u6100a» holds «a» at an odd offset, which is no match.
    {"OddOffsetIsNoMatch", MatchMode::Text, u"\u6100\u0061", u"a", u"", false, 1, 2},
    {"OnlyTheOddOne", MatchMode::Text, u"\u6100\u6100", u"a", u"", false, std::string::npos, 0},
    {"BeginEndAtUnits", MatchMode::BeginEnd, u"x<\u3e00>y", u"<", u">", true, 1, 4},
    {"BeginEndClear", MatchMode::BeginEnd, u"x<\u3e00>y", u"<", u">", false, 2, 3},
    {"EndOnlyInclude", MatchMode::EndOnly, u"ab]c", u"]", u"", true, 0, 3},
    {"BeginOnlyClear", MatchMode::BeginOnly, u"ab[c", u"[", u"", false, 3, 4},
    {"SurrogatePair", MatchMode::Text, u"a\U0001F600b", u"\U0001F600", u"", false, 1, 3},
};

class WideSpans : public testing::TestWithParam<WideSpanCase> {};

std::string leBytes(const std::u16string& text) {
  return unitsOf(std::vector<std::uint16_t>(text.begin(), text.end()), UnitOrder{false});
}

TEST_P(WideSpans, FindsTheSpanAtUnitBoundaries) {
  const WideSpanCase& c = GetParam();
  const std::string first = leBytes(c.first);
  const std::string second = leBytes(c.second);
  const LineRewriter rule = makeLineRewriter(c.mode, c.mode == MatchMode::Text ? first : "",
                                             c.mode == MatchMode::Text || c.mode == MatchMode::EndOnly ? "" : first,
                                             c.mode == MatchMode::EndOnly ? first : second, c.include);
  MatchSpan span;
  std::size_t resume = 0;
  const bool found = findUnitMatchFrom(rule, leBytes(c.line), 0, span, resume);
  ASSERT_EQ(found, c.start != std::string::npos);
  if (!found) return;
  EXPECT_EQ(span.start, 2 * c.start);
  EXPECT_EQ(span.stop, 2 * c.stop);
}

INSTANTIATE_TEST_SUITE_P(Rows, WideSpans, testing::ValuesIn(kWideSpanCases), testing::PrintToStringParamName());

// The UTF-8 form of a line: a surrogate pair gives one four-byte character, and a lone surrogate
// gives U+FFFD and is counted.
TEST(WideLines, Utf8ViewOfEveryKindOfUnit) {
  for (const UnitOrder order : {UnitOrder{false}, UnitOrder{true}}) {
    Utf8View view;
    viewAsUtf8(unitsOf({0x0061, 0x00E9, 0xD83D, 0xDE00, 0xDC00, 0x0A0A}, order), order, view);
    EXPECT_EQ(view.text, "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xE0\xA8\x8A");
    EXPECT_EQ(view.lone, 1u);
  }
}

// Long lines go 16 units at a time while they are ASCII: a character beyond it at any place of a
// group, in either byte order, gives the same text as one character at a time would, and back.
TEST(WideLines, Utf8ViewOfLongLinesInGroups) {
  for (const UnitOrder order : {UnitOrder{false}, UnitOrder{true}}) {
    for (std::size_t place = 0; place < 40; ++place) {
      for (const std::uint16_t odd : {std::uint16_t{0x00E9}, std::uint16_t{0x0100}, std::uint16_t{0x007F},
                                      std::uint16_t{0x0080}, std::uint16_t{0xFF41}}) {
        std::vector<std::uint16_t> line(40, 0x0061);
        line[place] = odd;
        std::string wanted;
        for (const std::uint16_t unit : line) appendUtf8(unit, wanted);
        Utf8View view;
        viewAsUtf8(unitsOf(line, order), order, view);
        EXPECT_EQ(view.text, wanted) << "place " << place << ", unit " << odd << ", big-endian " << order.bigEndian;
        EXPECT_EQ(unitsOfUtf8(view.text), line.size());
        std::string back;
        EXPECT_EQ(appendUtf8AsUnits(view.text, order, back), view.text.size());
        EXPECT_EQ(back, unitsOf(line, order));
      }
    }
  }
}

// Random lines of characters of one, two and three UTF-8 bytes, pairs and lone surrogates, in
// either byte order, against the same text made a unit at a time.
TEST(WideLines, Utf8ViewOfMixedLinesAsOneUnitAtATime) {
  const std::vector<std::uint16_t> kinds = {0x0061, 0x007F, 0x0080, 0x00E9, 0x00DF, 0x07FF,
                                            0x0800, 0x2603, 0xFFFD, 0xD83D, 0xDE00, 0x000A};
  std::mt19937 random(8);
  for (int round = 0; round < 2000; ++round) {
    const UnitOrder order{round % 2 == 1};
    std::vector<std::uint16_t> line(random() % 100);
    for (auto& unit : line) unit = random() % 3 == 0 ? 0x0061 : kinds[random() % kinds.size()];
    std::string wanted;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const bool paired = isHighSurrogate(line[i]) && i + 1 < line.size() && isLowSurrogate(line[i + 1]);
      if (paired) {
        appendUtf8(0x10000 + ((line[i] - 0xD800u) << 10) + (line[i + 1] - 0xDC00u), wanted);
        ++i;
      } else {
        appendUtf8(isHighSurrogate(line[i]) || isLowSurrogate(line[i]) ? 0xFFFD : line[i], wanted);
      }
    }
    Utf8View view;
    viewAsUtf8(unitsOf(line, order), order, view);
    ASSERT_EQ(view.text, wanted) << "round " << round;
  }
}

// Units through UTF-8 and back, cut at every place: a lone surrogate comes back as it was, a pair
// whole, and the units and their count agree with what the UTF-8 holds.
TEST(WideLines, UnitsThroughUtf8AndBack) {
  const std::vector<std::uint16_t> line = {0x0061, 0x00E9, 0xD83D, 0xDE00, 0xDC00, 0x000A, 0xD800, 0x2603, 0x0A0A};
  for (const UnitOrder order : {UnitOrder{false}, UnitOrder{true}}) {
    const std::string units = unitsOf(line, order);
    for (std::size_t cut = 0; cut <= units.size(); ++cut) {
      std::string utf8;
      std::string rest = units.substr(0, cut);
      rest.erase(0, appendUnitsAsUtf8(rest, order, false, utf8));
      rest += units.substr(cut);
      EXPECT_EQ(appendUnitsAsUtf8(rest, order, true, utf8), rest.size()) << "cut " << cut;
      EXPECT_EQ(unitsOfUtf8(utf8), line.size());
      EXPECT_EQ(utf8SizeOfUnits(units, order), utf8.size());
      std::string back;
      const std::size_t taken = appendUtf8AsUnits(std::string_view(utf8).substr(0, cut), order, back);
      ASSERT_NE(taken, std::string_view::npos);
      EXPECT_EQ(appendUtf8AsUnits(std::string_view(utf8).substr(taken), order, back), utf8.size() - taken);
      EXPECT_EQ(back, units) << "cut " << cut << ", big-endian " << order.bigEndian;
    }
  }
}

// Long texts are counted 16 bytes at a time: characters of every length, at every place.
TEST(WideLines, UnitsOfLongUtf8) {
  const std::vector<std::string> characters = {"a", "\xC3\xA9", "\xE2\x98\x83", "\xF0\x9F\x98\x80"};
  for (std::size_t length = 0; length < 4; ++length) {
    for (std::size_t place = 0; place < 40; ++place) {
      std::string text;
      for (std::size_t i = 0; i < 40; ++i) text += i == place ? characters[length] : "b";
      EXPECT_EQ(unitsOfUtf8(text), 40u + (length == 3 ? 1 : 0)) << "length " << length + 1 << ", place " << place;
    }
  }
}

// Counted within a text, every range of a text of every kind of character gives what the range
// alone does, near the text's ends as well as inside it.
TEST(WideLines, UnitsOfUtf8WithinATextAsOfTheRangeAlone) {
  const std::vector<std::string> characters = {"a", "\xC3\xA9", "\xE2\x98\x83", "\xF0\x9F\x98\x80"};
  std::mt19937 random(16);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const std::size_t count = random() % 30;
    for (std::size_t i = 0; i < count; ++i) text += characters[random() % characters.size()];
    for (std::size_t from = 0; from <= text.size(); ++from) {
      for (std::size_t to = from; to <= text.size(); ++to) {
        ASSERT_EQ(unitsOfUtf8Within(text, from, to), unitsOfUtf8(std::string_view(text).substr(from, to - from)))
            << "round " << round << ", [" << from << ", " << to << ")";
      }
    }
  }
}

// What has no form in units: a byte that begins no character, an overlong form, and a lone
// surrogate where none may be.
TEST(WideLines, Utf8WithoutUnits) {
  for (const std::string_view bad : {std::string_view("a\xFF"
                                                      "b"),
                                     std::string_view("\xC0\x80"),
                                     std::string_view("\xE2\x98"
                                                      "x"),
                                     std::string_view("\xF4\x90\x80\x80")}) {
    std::string out;
    EXPECT_EQ(appendUtf8AsUnits(bad, UnitOrder{false}, out), std::string_view::npos) << bad;
  }
  std::string out;
  EXPECT_EQ(appendUtf8AsUnits("\xED\xA0\x80", UnitOrder{false}, out), 3u);
  EXPECT_EQ(out, std::string("\x00\xD8", 2));
  EXPECT_EQ(appendUtf8AsUnits("\xED\xA0\x80", UnitOrder{false}, out, false), std::string_view::npos);
}

}  // namespace
}  // namespace tarnwick
