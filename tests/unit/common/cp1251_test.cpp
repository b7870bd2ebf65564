#include "cp1251.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace cp1251 {
namespace {

std::string Decoded(uint8_t byte) { return DecodeToUtf8(&byte, 1); }

TEST(EncodeFromUtf8Test, EveryDefinedByteComesBackFromItsCharacter) {
  int defined = 0;
  for (int byte = 0; byte <= 0xFF; ++byte) {
    if (byte == 0x98) continue;  // the one undefined byte
    const auto expected = static_cast<uint8_t>(byte);
    const Encoding encoding = EncodeFromUtf8(Decoded(expected));
    SCOPED_TRACE("byte 0x" + std::to_string(byte));
    ASSERT_EQ(encoding.failure, EncodeFailure::kNone);
    ASSERT_EQ(encoding.bytes, std::string(1, static_cast<char>(expected)));
    if (byte >= 0x80) ++defined;
  }
  EXPECT_EQ(defined, 127);
}

TEST(EncodeFromUtf8Test, EncodesAWholeText) {
  const Encoding encoding = EncodeFromUtf8("1Чај\tЗелен № 5 € ЃЌЏ");
  ASSERT_EQ(encoding.failure, EncodeFailure::kNone);
  EXPECT_EQ(encoding.bytes, "1\xD7\xE0\xBC\t\xC7\xE5\xEB\xE5\xED \xB9 5 \x88 \x81\x8D\x8F");
}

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
  if (c.failure == EncodeFailure::kNoForm) {
    EXPECT_EQ(encoding.code_point, c.code_point);
    EXPECT_EQ(encoding.length, c.length);
  }
  EXPECT_EQ(encoding.bytes.find('?'), std::string::npos);
}

constexpr EncodeFailure kNoForm = EncodeFailure::kNoForm;
constexpr EncodeFailure kInvalid = EncodeFailure::kInvalidUtf8;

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
