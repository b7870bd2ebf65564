#include "amount_text.h"

#include <algorithm>

namespace receipt {

namespace {

constexpr uint64_t kScale = 10000;
constexpr int kFractionDigits = 4;

}  // namespace

std::string AmountText(int64_t value, char separator) {
  if (value == 0) return "0";

  // Unsigned negation takes the magnitude of INT64_MIN whole.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t whole = magnitude / kScale;
  uint64_t fraction = magnitude % kScale;

  // Built backwards: fraction digits first, then the whole part, then the sign.
  std::string text;
  text.reserve(21);
  if (fraction != 0) {
    int digits = kFractionDigits;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    for (int i = 0; i < digits; ++i) {
      text.push_back(static_cast<char>('0' + fraction % 10));
      fraction /= 10;
    }
    text.push_back(separator);
  }
  do {
    text.push_back(static_cast<char>('0' + whole % 10));
    whole /= 10;
  } while (whole != 0);
  if (value < 0) text.push_back('-');

  std::reverse(text.begin(), text.end());
  return text;
}

std::string DottedAmountText(int64_t value, char separator) {
  return ReplaceCommas(AmountText(value, separator));
}

std::string ReplaceCommas(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

std::string TaxGroupByte(int32_t tax_group) {
  return std::string(1, static_cast<char>(static_cast<uint32_t>(tax_group) & 0xFFu));
}

}  // namespace receipt
