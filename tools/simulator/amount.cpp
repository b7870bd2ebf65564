#include "amount.h"

#include <algorithm>
#include <limits>

namespace sim {
namespace {

__extension__ typedef unsigned __int128 WideMagnitude;

}  // namespace

std::optional<int64_t> ParseAmountText(std::string_view text, std::string_view separators) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t split = text.find_first_of(separators);
  std::string_view whole = text.substr(0, split);
  std::string_view fraction = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
  if (whole.empty() || (split != std::string_view::npos && (fraction.empty() || fraction.size() > 4))) {
    return std::nullopt;
  }
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction) || whole.size() > 20) return std::nullopt;

  WideAmount value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  for (size_t i = 0; i < 4; ++i) value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (negative) value = -value;
  if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

std::string FormatAmount(WideAmount value, int decimals) {
  const bool negative = value < 0;
  // The magnitude of the smallest value does not fit; a product of two
  // Currency values never comes near it, a sum is checked by its caller.
  WideMagnitude magnitude = negative ? static_cast<WideMagnitude>(-(value + 1)) + 1 : static_cast<WideMagnitude>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  const size_t places = static_cast<size_t>(decimals);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = negative ? "-" + whole : whole;
  if (!fraction.empty()) text += "." + fraction;
  return text == "-0" ? "0" : text;
}

}  // namespace sim
