#include "text_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace text_rules {
namespace {

constexpr DecimalRules kSetting{.low = 1, .high = 65535, .max_digits = 9};
constexpr DecimalRules kByte{.low = 1, .high = 255, .leading_zeros = false};
constexpr DecimalRules kAnyCount{.max_digits = 18};
constexpr DecimalRules kWhole{};

struct DecimalCase {
  const char* name;
  std::string_view text;
  DecimalRules rules;
  std::optional<uint64_t> value;
};

TEST(ParseDecimalTest, ReadsOnlyPlainDigitsInRange) {
  const DecimalCase cases[] = {
      {"Lowest", "1", kSetting, 1},
      {"Highest", "65535", kSetting, 65535},
      {"AboveHigh", "65536", kSetting, std::nullopt},
      {"BelowLow", "0", kSetting, std::nullopt},
      {"LeadingZerosAllowed", "000000080", kSetting, 80},
      {"TooManyDigitsThoughSmall", "0000000080", kSetting, std::nullopt},
      {"Empty", "", kSetting, std::nullopt},
      {"Plus", "+5", kSetting, std::nullopt},
      {"Minus", "-5", kSetting, std::nullopt},
      {"Space", " 5", kSetting, std::nullopt},
      {"TrailingSpace", "5 ", kSetting, std::nullopt},
      {"Fraction", "5.0", kSetting, std::nullopt},
      {"Exponent", "5e1", kSetting, std::nullopt},
      {"Hex", "0x10", kSetting, std::nullopt},
      {"ByteHighest", "255", kByte, 255},
      {"ByteAbove", "256", kByte, std::nullopt},
      {"ByteLeadingZero", "07", kByte, std::nullopt},
      {"ByteLoneZero", "0", kByte, std::nullopt},
      {"ByteLong", "1000", kByte, std::nullopt},
      {"CountZero", "0", kAnyCount, 0},
      {"CountEighteenNines", "999999999999999999", kAnyCount, 999999999999999999u},
      {"CountNineteenDigits", "1000000000000000000", kAnyCount, std::nullopt},
      {"WholeLargest", "18446744073709551615", kWhole, UINT64_MAX},
      {"WholeOverflowByOne", "18446744073709551616", kWhole, std::nullopt},
      {"WholeOverflowFar", "99999999999999999999", kWhole, std::nullopt},
      {"WholeManyLeadingZeros", "00000000000000000000000000042", kWhole, 42},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text, c.rules), c.value) << c.name;
  }
}

struct TrimCase {
  const char* name;
  std::string_view text;
  std::string_view blanks;
  std::string_view start, end, both;
};

TEST(TrimTest, TakesOnlyTheGivenBlanksFromEachEnd) {
  const TrimCase cases[] = {
      {"Nothing", "a b", kSpacesAndTabs, "a b", "a b", "a b"},
      {"SpacesAndTabs", " \ta b\t ", kSpacesAndTabs, "a b\t ", " \ta b", "a b"},
      {"LineEndKeptByDefault", "\ra\n", kSpacesAndTabs, "\ra\n", "\ra\n", "\ra\n"},
      {"LineEndTaken", " \r\na\t\r\n", kBlanksAndLineEnds, "a\t\r\n", " \r\na", "a"},
      {"AllBlank", " \t ", kSpacesAndTabs, "", "", ""},
      {"Empty", "", kSpacesAndTabs, "", "", ""},
      {"OtherWhiteSpaceKept", "\va\f", kBlanksAndLineEnds, "\va\f", "\va\f", "\va\f"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(TrimStart(c.text, c.blanks), c.start) << c.name;
    EXPECT_EQ(TrimEnd(c.text, c.blanks), c.end) << c.name;
    EXPECT_EQ(Trim(c.text, c.blanks), c.both) << c.name;
  }
}

struct CaseCase {
  const char* name;
  std::string_view a, b;
  bool equal;
};

TEST(EqualIgnoringAsciiCaseTest, FoldsOnlyAsciiLetters) {
  const CaseCase cases[] = {
      {"Same", "Bearer", "Bearer", true},
      {"Upper", "BEARER", "bearer", true},
      {"Mixed", "bEaReR", "BeArEr", true},
      {"Shorter", "Bear", "Bearer", false},
      {"Empty", "", "", true},
      {"OtherLetter", "Bearex", "Bearer", false},
      // '@' and '`' lie next to 'A' and 'a' but are not letters.
      {"AtIsNotBacktick", "@", "`", false},
      {"BracketIsNotBrace", "[", "{", false},
      {"CyrillicNotFolded", "\xD0\x90", "\xD0\xB0", false},
  };
  for (const CaseCase& c : cases) {
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.equal) << c.name;
  }
}

}  // namespace
}  // namespace text_rules
