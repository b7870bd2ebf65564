#include "amount.h"

#include <algorithm>

#include "currency_text.h"

namespace sim {
namespace {

__extension__ typedef unsigned __int128 WideMagnitude;

}  // namespace

std::optional<int64_t> ParseAmountText(std::string_view text, std::string_view separators) {
  // The tools' one reader of Currency texts takes "." alone; a comma that
  // may stand for it is read as one.
  std::string dotted(text);
  if (separators.find(',') != std::string_view::npos) std::replace(dotted.begin(), dotted.end(), ',', '.');
  const currency_text::ParsedAmount parsed = currency_text::ParseAmount(dotted);
  if (!parsed.error.empty()) return std::nullopt;
  return parsed.value;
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
