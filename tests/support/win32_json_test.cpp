// The drivers' JSON writer: what it makes of every kind of byte, and of objects and lists.
#include "win32_json.h"

#include <gtest/gtest.h>

namespace {

struct QuotedCase {
  // Becomes the test's name suffix through PrintTo, so it must be unique in the suite and hold
  // just letters, digits and underscores.
  const char* name;
  // A std::string, not a char pointer, because a case may hold a zero byte: "a\0b" is built with
  // its length of 3.
  std::string text;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QuotedCase; PrintToStringParamName takes its output as the name.
void PrintTo(const QuotedCase& c, std::ostream* out) { *out << c.name; }

class Quoted : public testing::TestWithParam<QuotedCase> {};

TEST_P(Quoted, Text) { EXPECT_EQ(quoted(GetParam().text), GetParam().expected); }

// Bytes above 127 once went out raw, so the reader's decoding decided what they meant.
INSTANTIATE_TEST_SUITE_P(Bytes, Quoted,
                         testing::Values(QuotedCase{"plain", "Tarnwick 0.1", "\"Tarnwick 0.1\""},
                                         QuotedCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                                         QuotedCase{"control_bytes", std::string("\t\r\n\x01", 4),
                                                    "\"\\u0009\\u000d\\u000a\\u0001\""},
                                         QuotedCase{"zero_byte", std::string("a\0b", 3), "\"a\\u0000b\""},
                                         QuotedCase{"delete", "\x7F", "\"\\u007f\""},
                                         QuotedCase{"bytes_above_127_as_latin1_escapes", "\xD2\xE5\xEA\xF1\xF2",
                                                    "\"\\u00d2\\u00e5\\u00ea\\u00f1\\u00f2\""},
                                         QuotedCase{"byte_255", "\xFF", "\"\\u00ff\""}),
                         testing::PrintToStringParamName());

TEST(JsonObject, KeysInOrderWithTheirKinds) {
  // Items must already be JSON: 1 goes in bare as a number, x brings its own quotes.
  const std::string list = jsonList({"1", "\"x\""});
  EXPECT_EQ(JsonObject().number("n", -3).flag("f", true).text("t", "\xE9").raw("l", list).str(),
            "{\"n\":-3,\"f\":true,\"t\":\"\\u00e9\",\"l\":[1,\"x\"]}");
  EXPECT_EQ(JsonObject().str(), "{}");
  EXPECT_EQ(jsonList({}), "[]");
}

// The last two numbers are the right and bottom edges: a width would give 31 here, not 30.
TEST(JsonObject, RectangleAsFourNumbers) { EXPECT_EQ(rectJson(RECT{-1, 2, 30, 40}), "[-1,2,30,40]"); }

}  // namespace
