// Decimal digits without the C library, which the delivered link module
// does not link.
#pragma once

#include <stdint.h>

namespace linklib {

// Writes `value` in decimal, without leading zeros, at `out`; returns the
// number of digits written (at most 10).
inline uint32_t WriteDecimal(uint32_t value, char* out) {
  char digits[10];
  uint32_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < d; ++i) out[i] = digits[d - 1 - i];
  return d;
}

}  // namespace linklib
