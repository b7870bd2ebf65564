#include <windows.h>

#include <optional>
#include <string_view>

#include "decimal_separator.h"
#include "locale_separator.h"

namespace receipt {

char PlatformDecimalSeparator() {
  // Room for one character and its zero: a longer symbol fails the call.
  char symbol[2] = {};
  const int reported = GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, symbol, sizeof symbol);
  return DecimalSeparatorFrom(reported > 0 ? std::optional<std::string_view>(symbol) : std::nullopt);
}

}  // namespace receipt
