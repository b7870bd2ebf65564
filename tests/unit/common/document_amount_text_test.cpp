#include "document_amount_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace document_amount_text {
namespace {

struct ExactCase {
  const char* name;
  const char* text;
  int64_t value;
  const char* shortest;  // how the value reads back
};

void PrintTo(const ExactCase& c, std::ostream* out) { *out << c.name; }

class ExactAmountTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactAmountTest, ReadsEveryDigit) {
  const ExactCase& c = GetParam();
  const ParsedAmount amount = ParseAmount(c.text);
  ASSERT_EQ(amount.error, "");
  EXPECT_EQ(amount.value, c.value);
  EXPECT_EQ(FormatAmount(amount.value), c.shortest);
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, ExactAmountTest,
    ::testing::Values(ExactCase{"TwoDecimals", "12.50", 125000, "12.5"},
                      ExactCase{"OneDecimal", "12.5", 125000, "12.5"},
                      ExactCase{"Whole", "12", 120000, "12"},
                      ExactCase{"NegativeWhole", "-3", -30000, "-3"},
                      ExactCase{"SmallestPositive", "0.0001", 1, "0.0001"},
                      ExactCase{"LargestNegativeAboveZero", "-0.0001", -1, "-0.0001"},
                      ExactCase{"FourDecimals", "1.0001", 10001, "1.0001"},
                      ExactCase{"FourZeroDecimals", "7.0000", 70000, "7"},
                      ExactCase{"ZeroInsideTheFraction", "10.05", 100500, "10.05"},
                      ExactCase{"Zero", "0", 0, "0"},
                      ExactCase{"NegativeZero", "-0.00", 0, "0"},
                      ExactCase{"LeadingZeros", "007.5", 75000, "7.5"},
                      ExactCase{"ManyLeadingZeros", "0000000000000000000000000001", 10000, "1"},
                      ExactCase{"Large", "1234567.89", 12345678900, "1234567.89"},
                      ExactCase{"LargestValue", "922337203685477.5807", INT64_MAX, "922337203685477.5807"},
                      ExactCase{"SmallestValue", "-922337203685477.5808", INT64_MIN, "-922337203685477.5808"}),
    [](const ::testing::TestParamInfo<ExactCase>& row) { return std::string(row.param.name); });

struct RefusedCase {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedAmountTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAmountTest, SaysWhy) { EXPECT_EQ(ParseAmount(GetParam().text).error, GetParam().error); }

constexpr const char* kJunk = "is not an amount such as \"12.50\"";
constexpr const char* kOutOfRange = "is out of range (-922337203685477.5808 to 922337203685477.5807)";
constexpr const char* kTooManyDecimals = "has more than four decimals";

INSTANTIATE_TEST_SUITE_P(
    Amounts, RefusedAmountTest,
    ::testing::Values(RefusedCase{"Empty", "", "is empty; write an amount such as \"12.50\""},
                      RefusedCase{"FiveDecimals", "0.00001", kTooManyDecimals},
                      RefusedCase{"FiveDecimalsEndingInZero", "1.50000", kTooManyDecimals},
                      RefusedCase{"JustAboveTheLargest", "922337203685477.5808", kOutOfRange},
                      RefusedCase{"JustBelowTheSmallest", "-922337203685477.5809", kOutOfRange},
                      RefusedCase{"LargestWholePartTimesTen", "9223372036854775807", kOutOfRange},
                      RefusedCase{"FarTooLarge", "99999999999999999999999999", kOutOfRange},
                      RefusedCase{"Letters", "abc", kJunk},
                      RefusedCase{"DecimalComma", "12,50", kJunk},
                      RefusedCase{"PlusSign", "+1", kJunk},
                      RefusedCase{"SpaceBefore", " 1", kJunk},
                      RefusedCase{"SpaceAfter", "1 ", kJunk},
                      RefusedCase{"PointLast", "1.", kJunk},
                      RefusedCase{"PointFirst", ".5", kJunk},
                      RefusedCase{"MinusAlone", "-", kJunk},
                      RefusedCase{"TwoMinus", "--1", kJunk},
                      RefusedCase{"TwoPoints", "1.2.3", kJunk},
                      RefusedCase{"Exponent", "1e3", kJunk},
                      RefusedCase{"Hexadecimal", "0x10", kJunk},
                      RefusedCase{"DigitGrouping", "1 000", kJunk},
                      RefusedCase{"CurrencySign", "12.50 ден", kJunk}),
    [](const ::testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace document_amount_text
