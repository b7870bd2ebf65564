/*
 * Checks the hexadecimal formatters and the digit reader against expected results written out by
 * hand. The formatter suites run one test body for each row of a table, and a failed comparison is
 * reported under the row's name. The two byte formatters share one row type but have their own
 * tables, since their texts differ in the separators. The digit reader has a plain test that goes
 * through chosen characters first and then through all 256 char values.
 */
#include "hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hex_text {
namespace {

// The name becomes the last part of the gtest test name, so within a suite it must be unique and
// hold only letters, digits and underscores.
struct ValueCase {
  const char* name;
  uint32_t value;
  int digits;
  const char* text;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of its type;
// without it a failure would dump the row as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class FormatHexTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FormatHexTest, IsUpperCaseAndPadded) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(FormatHex(c.value, c.digits), c.text);
}

// The digit count is a minimum width and cuts nothing off: 0x09 with 4 gives "0009", while 0x1F600
// with 4 keeps all five digits.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatHexTest,
    ::testing::Values(ValueCase{"Byte", 0xD7, 2, "D7"}, ValueCase{"ZeroByte", 0x00, 2, "00"},
                      ValueCase{"LowByte", 0x09, 2, "09"}, ValueCase{"CodePointPadded", 0x09, 4, "0009"},
                      ValueCase{"CodePointOfFour", 0x8336, 4, "8336"},
                      ValueCase{"WiderThanAsked", 0x1F600, 4, "1F600"}, ValueCase{"ZeroOfOneDigit", 0, 1, "0"},
                      ValueCase{"EveryLetter", 0xABCDEF, 1, "ABCDEF"},
                      ValueCase{"Largest", 0xFFFFFFFF, 2, "FFFFFFFF"}),
    [](const ::testing::TestParamInfo<ValueCase>& row) { return std::string(row.param.name); });

struct BytesCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* text;
};

void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

class FormatHexBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(FormatHexBytesTest, IsLowerCasePairsWithoutSeparators) {
  const BytesCase& c = GetParam();
  EXPECT_EQ(FormatHexBytes(c.bytes.data(), c.bytes.size()), c.text);
}

// The row "None" passes the data() of an empty vector, which may be a null pointer, with length 0
// and expects an empty text.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatHexBytesTest,
    ::testing::Values(BytesCase{"None", {}, ""}, BytesCase{"ZeroByte", {0x00}, "00"},
                      BytesCase{"Frame", {0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03},
                                "01242538053030383603"},
                      BytesCase{"HighBytesAndLetters", {0x80, 0xAB, 0xFF, 0x0A}, "80abff0a"}),
    [](const ::testing::TestParamInfo<BytesCase>& row) { return std::string(row.param.name); });

class FormatSpacedHexBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(FormatSpacedHexBytesTest, IsLowerCasePairsBetweenSpaces) {
  const BytesCase& c = GetParam();
  EXPECT_EQ(FormatSpacedHexBytes(c.bytes.data(), c.bytes.size()), c.text);
}

// Spaces stand between pairs only: one byte gives "0a" with no space, five bytes give four spaces.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatSpacedHexBytesTest,
    ::testing::Values(BytesCase{"None", {}, ""}, BytesCase{"OneByte", {0x0A}, "0a"},
                      BytesCase{"Frame", {0x01, 0x24, 0x25, 0x38, 0x05}, "01 24 25 38 05"},
                      BytesCase{"HighBytesAndLetters", {0x80, 0xAB, 0xFF}, "80 ab ff"}),
    [](const ::testing::TestParamInfo<BytesCase>& row) { return std::string(row.param.name); });

// Each digit and each character next to a run of digits in ASCII, where an
// off-by-one range would let one in.
TEST(HexDigitValue, ReadsBothCasesAndNothingBeside) {
  // The value -1 means "not a digit". '\xB0' and '\xE1' are '0' (0x30) and 'a' (0x61) with the top
  // bit set, so a reader that looked at the low seven bits alone would take them.
  const struct {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'1', 1},   {'7', 7},   {'9', 9},   {'a', 10},  {'b', 11},   {'e', 14},  {'f', 15},
      {'A', 10}, {'C', 12},  {'D', 13},  {'F', 15},  {'/', -1},  {':', -1},   {'@', -1},  {'G', -1},
      {'`', -1}, {'g', -1},  {'x', -1},  {' ', -1},  {'\0', -1}, {'\xB0', -1}, {'\xE1', -1},
  };
  // Where char is signed, '\xB0' would widen to 0xFFFFFFB0; the cast keeps the message at "B0".
  for (const auto& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << "character 0x" << FormatHex(uint8_t(c.c), 2);
  int digits = 0;
  for (int c = 0; c < 256; ++c) digits += HexDigitValue(static_cast<char>(c)) >= 0 ? 1 : 0;
  EXPECT_EQ(digits, 22) << "10 digits and 6 letters in each case";
}

}  // namespace
}  // namespace hex_text
