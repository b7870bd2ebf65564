#include "document_amount_text.h"

#include "amount_text.h"

namespace document_amount_text {
namespace {

constexpr int kDecimals = 4;
constexpr uint64_t kLargestMagnitude = uint64_t{1} << 63;  // of the smallest value

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ParsedAmount ParseAmount(std::string_view text) {
  ParsedAmount result;
  if (text.empty()) {
    result.error = "is empty; write an amount such as \"12.50\"";
    return result;
  }
  const bool negative = text.front() == '-';
  std::string_view rest = negative ? text.substr(1) : text;
  const size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
  bool well_formed = !whole.empty() && (point == std::string_view::npos || !fraction.empty());
  for (char c : whole) well_formed = well_formed && IsDigit(c);
  for (char c : fraction) well_formed = well_formed && IsDigit(c);
  if (!well_formed) {
    result.error = "is not an amount such as \"12.50\"";
    return result;
  }
  if (fraction.size() > kDecimals) {
    result.error = "has more than four decimals";
    return result;
  }

  // The magnitude in ten-thousandths, digit by digit, stopping before it can
  // pass the largest magnitude that the sign allows.
  const uint64_t limit = negative ? kLargestMagnitude : kLargestMagnitude - 1;
  uint64_t magnitude = 0;
  bool in_range = true;
  auto add_digit = [&](unsigned digit) {
    if (magnitude > (limit - digit) / 10) in_range = false;
    if (in_range) magnitude = magnitude * 10 + digit;
  };
  for (char c : whole) add_digit(static_cast<unsigned>(c - '0'));
  for (size_t i = 0; i < kDecimals; ++i) add_digit(i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0u);
  if (!in_range) {
    result.error = "is out of range (-922337203685477.5808 to 922337203685477.5807)";
    return result;
  }
  // Negating in unsigned arithmetic reaches the smallest value exactly.
  result.value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return result;
}

// The receipt library's own amount text: what a message or the dry run shows
// is exactly what the item line will hold.
std::string FormatAmount(int64_t value) {
  char text[receipt::kMaxAmountText];
  return std::string(text, receipt::WriteAmountText(value, '.', text));
}

}  // namespace document_amount_text
