/*
 * Reduces the platform's symbol to one byte and keeps it in an unlocked static.
 */
#include "decimal_separator.h"

namespace receipt {

namespace {

constexpr char kFallbackSeparator = '.';
char settled_separator = kFallbackSeparator;

}  // namespace

char DecimalSeparatorFrom(std::optional<std::string_view> reported_symbol) {
  // The size test comes first, since front() on an empty view is undefined.
  if (!reported_symbol || reported_symbol->size() != 1 || reported_symbol->front() == '\0') {
    return kFallbackSeparator;
  }
  return reported_symbol->front();
}

void SettleDecimalSeparator(char separator) { settled_separator = separator; }

char DecimalSeparator() { return settled_separator; }

}  // namespace receipt
