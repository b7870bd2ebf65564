#include "text_rules.h"

namespace text_rules {

std::string_view TrimStart(std::string_view text, std::string_view blanks) {
  while (!text.empty() && blanks.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}

std::string_view TrimEnd(std::string_view text, std::string_view blanks) {
  while (!text.empty() && blanks.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text, std::string_view blanks) { return TrimEnd(TrimStart(text, blanks), blanks); }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<uint64_t> ParseDecimal(std::string_view text, const DecimalRules& rules) {
  if (text.empty() || text.size() > rules.max_digits) return std::nullopt;
  if (!rules.leading_zeros && text.size() > 1 && text.front() == '0') return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // value * 10 + digit > high, asked without computing it.
    if (value > rules.high / 10 || (value == rules.high / 10 && digit > rules.high % 10)) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < rules.low) return std::nullopt;
  return value;
}

}  // namespace text_rules
