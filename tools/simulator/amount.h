// Amounts in the receipt commands: Currency values (signed counts of
// ten-thousandths) read back from their texts, and exact products and sums
// of them for the journal. No floating point anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Wide enough for the product of any two Currency values.
__extension__ typedef __int128 WideAmount;

inline constexpr int kCurrencyDecimals = 4;                  // ten-thousandths
inline constexpr int kLineDecimals = 2 * kCurrencyDecimals;  // price x quantity

// Reads an amount text: an optional "-", digits, and optionally one of the
// `separators` ("." or ".,") followed by 1 to 4 digits. Returns the count of
// ten-thousandths, or nothing for any other text and for a value outside the
// Currency range.
std::optional<int64_t> ParseAmountText(std::string_view text, std::string_view separators);

// The exact decimal text of `value` counted in units of 10^-decimals, with
// "." and without trailing fraction zeros: "12.5", "-0.0001", "3".
std::string FormatAmount(WideAmount value, int decimals);

}  // namespace sim
