// DecimalText and HexText, the about box's number-to-text routines, on a table of named cases.
#include <gtest/gtest.h>

#include "about_box.h"

namespace {

struct DecimalCase {
  const char* name;
  unsigned long value;
  const char* expected;
};

// Zero must still give one digit, "0". The rows from 2147483648 up have bit 31 set, so a
// conversion through a signed 32-bit value would print a minus sign and fail here.
const DecimalCase kDecimalCases[] = {
    {"zero", 0, "0"},
    {"one digit", 7, "7"},
    {"inner zero", 305, "305"},
    {"trailing zeros", 1000, "1000"},
    {"largest word", 65535, "65535"},
    {"largest signed", 2147483647UL, "2147483647"},
    {"sign bit reads unsigned", 2147483648UL, "2147483648"},
    {"all bits", 4294967295UL, "4294967295"},
    {"every digit", 1234567890UL, "1234567890"},
};

TEST(DecimalText, Cases) {
  for (const DecimalCase& c : kDecimalCases)
    EXPECT_EQ(DecimalText(c.value), c.expected) << c.name << ": value " << c.value;
}

struct HexCase {
  const char* name;
  unsigned long value;
  // Signed, so that rows can pass a minimum below zero, which has to act like no minimum: 0x5 with
  // -3 gives "5".
  long minDigits;
  const char* expected;
};

// The minimum only pads with zeros on the left: 0x1A with 4 gives "001A", while 0xABC with 2 stays
// "ABC". Zero has no digits of its own, so without a positive minimum the text is empty, unlike in
// DecimalText.
const HexCase kHexCases[] = {
    {"padded to four", 0x1A, 4, "001A"},
    {"zero padded", 0, 4, "0000"},
    {"zero without minimum is empty", 0, 0, ""},
    {"longer value is never cut", 0xABC, 2, "ABC"},
    {"exact width", 0x04B0, 4, "04B0"},
    {"language word", 0x0409, 4, "0409"},
    {"upper-case letters", 0xFEDCBA98UL, 0, "FEDCBA98"},
    {"all bits", 0xFFFFFFFFUL, 8, "FFFFFFFF"},
    {"negative minimum adds nothing", 0x5, -3, "5"},
    {"zero with negative minimum", 0, -1, ""},
    {"one digit, wide minimum", 0xF, 10, "000000000F"},
    {"inner zeros kept", 0x1001, 0, "1001"},
    {"every digit", 0x01234567UL, 0, "1234567"},
    {"every letter", 0x89ABCDEFUL, 8, "89ABCDEF"},
};

TEST(HexText, Cases) {
  // EXPECT_EQ lets the remaining rows run after a mismatch. std::hex stays set on the stream, so
  // std::dec has to come before minDigits, or 10 would print as "a".
  for (const HexCase& c : kHexCases)
    EXPECT_EQ(HexText(c.value, c.minDigits), c.expected)
        << c.name << ": value 0x" << std::hex << c.value << std::dec << ", minDigits " << c.minDigits;
}

}  // namespace
