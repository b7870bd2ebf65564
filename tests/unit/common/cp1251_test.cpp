/*
 * Checks the conversion between Windows-1251 bytes and UTF-8 in both directions. Fixed pairs and
 * the whole run 0xC0 to 0xFF are decoded and encoded back, so the two functions must agree with
 * the code page and with each other. Byte 0x98 is tested by decoding alone, as it has no character
 * to come back from. The table of refused texts then checks that encoding stops at the first
 * character it cannot convert and reports which kind of failure it was and where.
 */
#include "cp1251.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace cp1251 {
namespace {

std::string Decoded(uint8_t byte) { return DecodeToUtf8(&byte, 1); }

// Windows-1251 as the code page defines it: its irregular upper block
// 0x80-0xBF in full, a few ASCII bytes, and the ends of the alphabet.
struct KnownPair {
  uint8_t byte;
  const char* utf8;
};

// 0x98 is left out because the code page leaves it undefined, so it has no pair that works both
// ways; a test of its own covers it.
constexpr KnownPair kKnownPairs[] = {
    {0x09, "\t"},     {0x41, "A"},      {0x7F, "\x7F"},
    {0x80, "\u0402"}, {0x81, "\u0403"}, {0x82, "\u201A"}, {0x83, "\u0453"}, {0x84, "\u201E"}, {0x85, "\u2026"},
    {0x86, "\u2020"}, {0x87, "\u2021"}, {0x88, "\u20AC"}, {0x89, "\u2030"}, {0x8A, "\u0409"}, {0x8B, "\u2039"},
    {0x8C, "\u040A"}, {0x8D, "\u040C"}, {0x8E, "\u040B"}, {0x8F, "\u040F"}, {0x90, "\u0452"}, {0x91, "\u2018"},
    {0x92, "\u2019"}, {0x93, "\u201C"}, {0x94, "\u201D"}, {0x95, "\u2022"}, {0x96, "\u2013"}, {0x97, "\u2014"},
    {0x99, "\u2122"}, {0x9A, "\u0459"}, {0x9B, "\u203A"}, {0x9C, "\u045A"}, {0x9D, "\u045C"}, {0x9E, "\u045B"},
    {0x9F, "\u045F"}, {0xA0, "\u00A0"}, {0xA1, "\u040E"}, {0xA2, "\u045E"}, {0xA3, "\u0408"}, {0xA4, "\u00A4"},
    {0xA5, "\u0490"}, {0xA6, "\u00A6"}, {0xA7, "\u00A7"}, {0xA8, "\u0401"}, {0xA9, "\u00A9"}, {0xAA, "\u0404"},
    {0xAB, "\u00AB"}, {0xAC, "\u00AC"}, {0xAD, "\u00AD"}, {0xAE, "\u00AE"}, {0xAF, "\u0407"}, {0xB0, "\u00B0"},
    {0xB1, "\u00B1"}, {0xB2, "\u0406"}, {0xB3, "\u0456"}, {0xB4, "\u0491"}, {0xB5, "\u00B5"}, {0xB6, "\u00B6"},
    {0xB7, "\u00B7"}, {0xB8, "\u0451"}, {0xB9, "\u2116"}, {0xBA, "\u0454"}, {0xBB, "\u00BB"}, {0xBC, "\u0458"},
    {0xBD, "\u0405"}, {0xBE, "\u0455"}, {0xBF, "\u0457"},
    {0xC0, "\u0410"}, {0xDF, "\u042F"}, {0xE0, "\u0430"}, {0xFF, "\u044F"},
};

TEST(Cp1251Test, KnownPairsBothWays) {
  for (const KnownPair& pair : kKnownPairs) {
    char which[16];
    snprintf(which, sizeof which, "byte 0x%02X", pair.byte);
    // All pairs share one test, so the trace is what tells which byte a failure belongs to. The
    // checks in the loop are EXPECT, so one bad pair does not hide the ones after it.
    SCOPED_TRACE(which);
    EXPECT_EQ(Decoded(pair.byte), pair.utf8);
    const Encoding encoding = EncodeFromUtf8(pair.utf8);
    EXPECT_EQ(encoding.failure, EncodeFailure::kNone);
    EXPECT_EQ(encoding.bytes, std::string(1, static_cast<char>(pair.byte)));
  }
}

TEST(Cp1251Test, TheAlphabetFillsC0ToFFInOrder) {
  const char* alphabet = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";
  std::string bytes;
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
  // end. The 64 bytes match 32 capitals and 32 small letters; Ё and ё are not among them, as they
  // sit apart at 0xA8 and 0xB8.
  for (int byte = 0xC0; byte <= 0xFF; ++byte) bytes += static_cast<char>(byte);
  EXPECT_EQ(DecodeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), alphabet);
  const Encoding encoding = EncodeFromUtf8(alphabet);
  EXPECT_EQ(encoding.failure, EncodeFailure::kNone);
  EXPECT_EQ(encoding.bytes, bytes);
}

TEST(Cp1251Test, TheUndefinedByteDecodesToTheReplacementCharacter) {
  EXPECT_EQ(Decoded(0x98), "\uFFFD");
}

TEST(EncodeFromUtf8Test, EncodesAWholeText) {
  const Encoding encoding = EncodeFromUtf8("1Чај\tЗелен № 5 € ЃЌЏ");
  ASSERT_EQ(encoding.failure, EncodeFailure::kNone);
  // Each character becomes one byte, whatever its length in UTF-8: "№" takes three bytes there and
  // is 0xB9 here, and "Ч" is 0xC0 + 23 = 0xD7.
  EXPECT_EQ(encoding.bytes, "1\xD7\xE0\xBC\t\xC7\xE5\xEB\xE5\xED \xB9 5 \x88 \x81\x8D\x8F");
}

// The position is given twice, both counted from 0: `offset` in UTF-8 bytes and `character` in
// code points. In "Ча😀ј" two letters of two bytes each come before the emoji, so offset is 4 and
// character is 2; `length` is the emoji's own four bytes.
struct RefusedCase {
  const char* name;
  std::string utf8;
  EncodeFailure failure;
  size_t offset;
  size_t character;
  char32_t code_point;  // for kNoForm
  size_t length;        // for kNoForm
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedTextTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTextTest, StopsAtTheFirstBadCharacter) {
  const RefusedCase& c = GetParam();
  const Encoding encoding = EncodeFromUtf8(c.utf8);
  EXPECT_EQ(encoding.failure, c.failure);
  EXPECT_EQ(encoding.offset, c.offset);
  EXPECT_EQ(encoding.character, c.character);
  // Rows of invalid UTF-8 carry 0 in these two fields as filler, which is not compared.
  if (c.failure == EncodeFailure::kNoForm) {
    EXPECT_EQ(encoding.code_point, c.code_point);
    EXPECT_EQ(encoding.length, c.length);
  }
  // No text in the table contains "?", so one in the output could only be a substitute for a
  // character that should have been refused.
  EXPECT_EQ(encoding.bytes.find('?'), std::string::npos);
}

// kNoForm is for a well-formed character that the code page lacks, kInvalid for bytes that are not
// well-formed UTF-8.
constexpr EncodeFailure kNoForm = EncodeFailure::kNoForm;
constexpr EncodeFailure kInvalid = EncodeFailure::kInvalidUtf8;

// A combining accent counts as a character of its own, so "Cafe" with U+0301 fails at 4, after the
// plain "e". A broken sequence is reported at its lead byte: "Ч\xD0" fails at offset 2, not at the
// end of the text. "\xD0" "A" is written as two literals because a hex escape would take the A as
// another digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedTextTest,
    ::testing::Values(RefusedCase{"Emoji", "Ча😀ј", kNoForm, 4, 2, 0x1F600, 4},
                      RefusedCase{"CjkFirst", "中a", kNoForm, 0, 0, 0x4E2D, 3},
                      RefusedCase{"LatinWithAccent", "Cafe\xCC\x81 caf\xC3\xA9", kNoForm, 4, 4, 0x0301, 2},
                      RefusedCase{"ReplacementCharacter", "a\xEF\xBF\xBD", kNoForm, 1, 1, 0xFFFD, 3},
                      RefusedCase{"C1Control", "\xC2\x98", kNoForm, 0, 0, 0x98, 2},
                      RefusedCase{"FirstOfTwo", "я😀中", kNoForm, 2, 1, 0x1F600, 4},
                      RefusedCase{"LoneContinuationByte", "ab\x80", kInvalid, 2, 2, 0, 0},
                      RefusedCase{"Overlong", "\xC0\x80", kInvalid, 0, 0, 0, 0},
                      RefusedCase{"OverlongThreeBytes", "Ч\xE0\x80\xAF", kInvalid, 2, 1, 0, 0},
                      RefusedCase{"EncodedSurrogate", "\xED\xA0\x80", kInvalid, 0, 0, 0, 0},
                      RefusedCase{"AboveLastCodePoint", "\xF4\x90\x80\x80", kInvalid, 0, 0, 0, 0},
                      RefusedCase{"LeadByteF5", "\xF5\x80\x80\x80", kInvalid, 0, 0, 0, 0},
                      RefusedCase{"CutAtTheEnd", "Ч\xD0", kInvalid, 2, 1, 0, 0},
                      RefusedCase{"LeadThenAscii", "\xD0" "A", kInvalid, 0, 0, 0, 0},
                      RefusedCase{"Windows1251Bytes", "\xD7\xE0\xBC", kInvalid, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace cp1251
