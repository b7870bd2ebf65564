#include <langinfo.h>
#include <locale.h>

#include <optional>
#include <string_view>

#include "decimal_separator.h"
#include "locale_separator.h"

namespace receipt {

// The numeric locale that the environment names, read without touching the
// process's own locale (setlocale would change it for the whole process).
char PlatformDecimalSeparator() {
  std::optional<std::string_view> reported;
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", locale_t{});
  if (numeric != locale_t{}) {
    if (const char* radix = nl_langinfo_l(RADIXCHAR, numeric)) reported = radix;
  }
  // The symbol lives in the locale object: take the byte before freeing it.
  const char separator = DecimalSeparatorFrom(reported);
  if (numeric != locale_t{}) freelocale(numeric);
  return separator;
}

}  // namespace receipt
