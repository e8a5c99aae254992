// JSON Lines of the changes: texts as ripgrep writes them, and one file's report.
#include <gtest/gtest.h>

#include <string>

#include "output/json_lines.h"

namespace tarnwick {
namespace {

// Valid UTF-8 is written under "text", with control bytes and 0x7f escaped. One invalid sequence
// sends the whole string to base64 under "bytes", its readable part too: x, ff, space, a, LF
// become eP8gYQo=.
TEST(JsonLines, TextOrBase64AsRipgrepWritesThem) {
  const struct {
    const char* name;
    std::string bytes;
    std::string json;
  } cases[] = {
      {"plain", "abc", R"({"text":"abc"})"},
      {"escapes", "a\"b\\c\n\r\t", R"({"text":"a\"b\\c\n\r\t"})"},
      {"control_byte", std::string("\x01\x7f", 2), R"({"text":"\u0001\u007f"})"},
      {"nul", std::string("a\0b", 3), R"({"text":"a\u0000b"})"},
      {"two_byte_utf8", "caf\xc3\xa9", "{\"text\":\"caf\xc3\xa9\"}"},
      {"four_byte_utf8", "\xf0\x9f\x98\x80", "{\"text\":\"\xf0\x9f\x98\x80\"}"},
      {"latin1_byte", "x\xff a\n", R"({"bytes":"eP8gYQo="})"},
      {"overlong_slash", "\xc0\xaf", R"({"bytes":"wK8="})"},
      {"surrogate", "\xed\xa0\x80", R"({"bytes":"7aCA"})"},
      {"cut_short", "\xe2\x82", R"({"bytes":"4oI="})"},
      {"past_u10ffff", "\xf4\x90\x80\x80", R"({"bytes":"9JCAgA=="})"},
      {"empty", "", R"({"text":""})"},
  };
  for (const auto& row : cases) EXPECT_EQ(row.json, jsonData(row.bytes)) << row.name;
}

// The spans of one line make one "match"; a file without a span prints nothing.
TEST(JsonLines, OneMatchALineWithEverySubmatch) {
  JsonFileReport report("d/f.txt");
  SpanOffer span;
  span.lineNumber = 2;
  span.lineOffset = 4;
  span.line = "a b a";
  span.lineEnd = "\r\n";
  // Start and stop are byte positions within the line, stop not included.
  span.start = 0;
  span.stop = 1;
  span.replacement = "X";
  EXPECT_TRUE(report.offer(span));
  // Only the positions change. The line number stays 2, so this span joins the first one's match
  // as a second submatch.
  span.start = 4;
  span.stop = 5;
  EXPECT_TRUE(report.offer(span));
  JsonCounts counts;
  const std::string lines = report.finish(11, 5, counts);
  const std::string begin = R"({"type":"begin","data":{"path":{"text":"d/f.txt"}}})"
                            "\n";
  const std::string match =
      R"({"type":"match","data":{"path":{"text":"d/f.txt"},"lines":{"text":"a b a\r\n"},"line_number":2,)"
      R"("absolute_offset":4,"submatches":[{"match":{"text":"a"},"start":0,"end":1,"replacement":{"text":"X"}},)"
      R"({"match":{"text":"a"},"start":4,"end":5,"replacement":{"text":"X"}}]}})"
      "\n";
  // The begin and match lines are compared byte for byte; of what follows, only the closing counts
  // are looked up.
  ASSERT_EQ(begin + match, lines.substr(0, begin.size() + match.size()));
  EXPECT_NE(std::string::npos, lines.find(R"("matched_lines":1,"matches":2}}})"));
  EXPECT_EQ(1u, counts.searchesWithMatch);
  EXPECT_EQ(11u, counts.bytesSearched);
  EXPECT_EQ(lines.size(), counts.bytesPrinted);

  JsonFileReport none("g.txt");
  // The same counts go in again. One search and no match afterwards show that finish sets these
  // fields afresh and does not add to them.
  EXPECT_EQ("", none.finish(3, 1, counts));
  EXPECT_EQ(1u, counts.searches);
  EXPECT_EQ(0u, counts.searchesWithMatch);
}

}  // namespace
}  // namespace tarnwick
