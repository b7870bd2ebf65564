// The small rules of text that the tools' readers share: what a blank is,
// ASCII case without a locale, and a decimal number in a range. One place,
// so the settings, the API, the journal seal and the receipt file cannot
// come to read the same text two ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace text_rules {

inline constexpr std::string_view kSpacesAndTabs = " \t";
// A line's end as well: what a text file may leave at the end of a value.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

// `text` without the leading (TrimStart), trailing (TrimEnd) or both (Trim)
// characters of `blanks`; never allocates.
std::string_view TrimStart(std::string_view text, std::string_view blanks = kSpacesAndTabs);
std::string_view TrimEnd(std::string_view text, std::string_view blanks = kSpacesAndTabs);
std::string_view Trim(std::string_view text, std::string_view blanks = kSpacesAndTabs);

// Whether `a` and `b` are the same with A-Z taken as a-z; every other byte
// (UTF-8 included) compares as it is, whatever the locale.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// What a decimal number may look like, and where it must lie.
struct DecimalRules {
  uint64_t low = 0;
  uint64_t high = UINT64_MAX;
  // More digits than this is refused even when the value would fit
  // ("0000000005" against 9).
  std::size_t max_digits = static_cast<std::size_t>(-1);
  // Whether a number of two or more digits may start with 0 ("007"); a
  // lone "0" is a number either way.
  bool leading_zeros = true;
};

// The value of `text` when it is ASCII digits only (no sign, no blank, no
// fraction, not empty) under `rules` and from rules.low to rules.high, else
// nothing. A value above rules.high is refused before it could overflow.
std::optional<uint64_t> ParseDecimal(std::string_view text, const DecimalRules& rules);

}  // namespace text_rules
