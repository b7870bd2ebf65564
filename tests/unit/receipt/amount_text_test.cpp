/*
 * Checks small conversions of the receipt library: amounts to text, commas to full stops, a tax
 * group to one byte, and a reported decimal symbol to the separator used. Each is a table or a few
 * direct calls, and the tests share no state. Thin wrappers turn the library's writes into
 * character areas into strings that can be compared.
 */
#include "amount_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "decimal_separator.h"

namespace receipt {
namespace {

// The texts as strings, from the fixed areas the library writes them to.
std::string AmountText(int64_t value, char separator) {
  // The longest row, INT64_MIN, needs 21 characters, so kMaxAmountText must not be smaller. The
  // returned length alone bounds the string, so no terminating zero is needed.
  char out[kMaxAmountText];
  return std::string(out, WriteAmountText(value, separator, out));
}

std::string DottedAmountText(int64_t value, char separator) {
  char out[kMaxAmountText];
  return std::string(out, WriteDottedAmountText(value, separator, out));
}

// Works on its own copy, since the library replaces in place and leaves the length alone. The
// receipt:: prefix is required: inside this wrapper the bare name would find the wrapper itself.
std::string ReplaceCommas(std::string text) {
  receipt::ReplaceCommas(text.data(), text.size());
  return text;
}

// The value counts ten-thousandths: 125000 / 10000 = 12.5.
struct AmountCase {
  const char* name;
  int64_t value;
  const char* with_full_stop;
  const char* with_comma;
  const char* with_semicolon;
};

void PrintTo(const AmountCase& c, std::ostream* out) { *out << c.name; }

class AmountTextTest : public ::testing::TestWithParam<AmountCase> {};

TEST_P(AmountTextTest, WritesEveryDigitWithTheSeparatorGiven) {
  const AmountCase& c = GetParam();
  EXPECT_EQ(AmountText(c.value, '.'), c.with_full_stop);
  EXPECT_EQ(AmountText(c.value, ','), c.with_comma);
  EXPECT_EQ(AmountText(c.value, ';'), c.with_semicolon);
  // Only a comma becomes a full stop; any other separator stays.
  EXPECT_EQ(DottedAmountText(c.value, '.'), c.with_full_stop);
  EXPECT_EQ(DottedAmountText(c.value, ','), c.with_full_stop);
  EXPECT_EQ(DottedAmountText(c.value, ';'), c.with_semicolon);
}

// Zeros ending the fraction are dropped, and the separator with them if nothing is left: 100500
// gives 10.05 and 120000 gives 12, yet 12000000 keeps the zeros of 1200. For -1 the whole part is
// 0, so the minus can't come from it. INT64_MIN is there because its magnitude doesn't fit in
// int64_t, so simply negating it would overflow.
INSTANTIATE_TEST_SUITE_P(
    Values, AmountTextTest,
    ::testing::Values(
        AmountCase{"TwelveAndAHalf", 125000, "12.5", "12,5", "12;5"},
        AmountCase{"Whole", 120000, "12", "12", "12"},
        AmountCase{"BelowOne", 5000, "0.5", "0,5", "0;5"},
        AmountCase{"SmallestPositive", 1, "0.0001", "0,0001", "0;0001"},
        AmountCase{"Negative", -32500, "-3.25", "-3,25", "-3;25"},
        AmountCase{"NoDigitGrouping", 12345678900, "1234567.89", "1234567,89", "1234567;89"},
        AmountCase{"ZerosEndingTheWholePart", 12000000, "1200", "1200", "1200"},
        AmountCase{"ZeroInsideTheFraction", 100500, "10.05", "10,05", "10;05"},
        AmountCase{"ZerosInsideTheFraction", 10001, "1.0001", "1,0001", "1;0001"},
        AmountCase{"LargestNegativeAboveZero", -1, "-0.0001", "-0,0001", "-0;0001"},
        AmountCase{"Zero", 0, "0", "0", "0"},
        AmountCase{"LargestValue", INT64_MAX, "922337203685477.5807", "922337203685477,5807",
                   "922337203685477;5807"},
        AmountCase{"SmallestValue", INT64_MIN, "-922337203685477.5808", "-922337203685477,5808",
                   "-922337203685477;5808"},
        AmountCase{"NegativeWhole", -10000, "-1", "-1", "-1"}),
    [](const ::testing::TestParamInfo<AmountCase>& row) { return std::string(row.param.name); });

TEST(CommaReplacementTest, ReplacesEveryCommaAndNothingElse) {
  EXPECT_EQ(ReplaceCommas(",a,,b;.,"), ".a..b;..");
  EXPECT_EQ(ReplaceCommas(""), "");
}

struct TaxGroupCase {
  int32_t tax_group;
  char byte;
};

TEST(TaxGroupByteTest, IsTheLowEightBitsAsOneByte) {
  // For example, -205 is 0xFFFFFF33 in two's complement, whose low byte 0x33 is '3'; 0x141 loses
  // its upper bits and leaves 0x41, 'A'.
  const TaxGroupCase cases[] = {{0x42, 'B'}, {0x141, 'A'}, {-205, '3'}, {0, '\0'}, {0xFF, '\xFF'},
                                {INT32_MIN, '\0'}, {-1, '\xFF'}};
  for (const TaxGroupCase& c : cases) {
    SCOPED_TRACE(c.tax_group);
    EXPECT_EQ(TaxGroupByte(c.tax_group), c.byte);
  }
}

struct SeparatorCase {
  const char* name;
  std::optional<std::string_view> reported;
  char separator;
};

TEST(DecimalSeparatorTest, TakesAOneByteSymbolAndOtherwiseAFullStop) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal, so the zero-byte row really is one byte long;
  // built from a plain pointer it would be empty and repeat the row for the empty symbol. The
  // multi-byte row is one character but two bytes, which a single char can't hold.
  const SeparatorCase cases[] = {
      {"comma", ","sv, ','},
      {"full stop", "."sv, '.'},
      {"other byte", ";"sv, ';'},
      {"platform could not say", std::nullopt, '.'},
      {"empty symbol", ""sv, '.'},
      {"two bytes", ",,"sv, '.'},
      {"multi-byte character", "\xD9\xAB"sv, '.'},
      {"zero byte", "\0"sv, '.'},
  };
  for (const SeparatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecimalSeparatorFrom(c.reported), c.separator);
  }
}

}  // namespace
}  // namespace receipt
