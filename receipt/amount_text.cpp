/*
 * Turns scaled integers into decimal text with integer arithmetic alone, so no digit is rounded.
 * The dotted form rewrites the plain one in place; callers get a length, not a terminator.
 */
#include "amount_text.h"

namespace receipt {

namespace {

constexpr uint64_t kScale = 10000;
constexpr int kFractionDigits = 4;

}  // namespace

std::size_t WriteAmountText(int64_t value, char separator, char* out) {
  if (value == 0) {
    out[0] = '0';
    return 1;
  }
  // Unsigned negation takes the magnitude of INT64_MIN whole.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t whole = magnitude / kScale;
  uint64_t fraction = magnitude % kScale;

  // Built backwards from the end of a scratch area: fraction digits first,
  // then the whole part, then the sign.
  char scratch[kMaxAmountText];
  std::size_t start = sizeof scratch;
  if (fraction != 0) {
    int digits = kFractionDigits;
    // The digit count preserves zeros after the separator: 10500 leaves fraction 500, stripped to
    // 5 with two digits, giving "1.05". A zero fraction would never end this loop, hence the test
    // above.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    for (int i = 0; i < digits; ++i) {
      scratch[--start] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    scratch[--start] = separator;
  }
  // Runs at least once, so 2500 gives "0.25" and not ".25".
  do {
    scratch[--start] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (value < 0) scratch[--start] = '-';

  const std::size_t length = sizeof scratch - start;
  for (std::size_t i = 0; i < length; ++i) out[i] = scratch[start + i];
  return length;
}

std::size_t WriteDottedAmountText(int64_t value, char separator, char* out) {
  const std::size_t length = WriteAmountText(value, separator, out);
  ReplaceCommas(out, length);
  return length;
}

void ReplaceCommas(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == ',') text[i] = '.';
  }
}

// Masking as unsigned keeps negatives well defined: -1 gives 0xFF, 300 gives 0x2C.
char TaxGroupByte(int32_t tax_group) { return static_cast<char>(static_cast<uint32_t>(tax_group) & 0xFFu); }

}  // namespace receipt
