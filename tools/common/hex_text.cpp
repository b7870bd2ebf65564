/*
 * Turns numbers and bytes into hexadecimal text through one digit writer, AppendDigits, to which
 * the formatters pass a minimum width and an alphabet.
 */
#include "hex_text.h"

namespace hex_text {
namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

// Digits arise lowest first, so they wait in scratch and are copied out backwards. The width only
// pads: 0x1F600 with digits 4 gives all five.
void AppendDigits(std::string& out, uint32_t value, int digits, const char* alphabet) {
  // Enough for any uint32_t at four bits a digit.
  char scratch[8];
  int count = 0;
  // Runs once even for 0, which needs a digit.
  do {
    scratch[count++] = alphabet[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  for (int i = count; i < digits; ++i) out += '0';
  while (count > 0) out += scratch[--count];
}

}  // namespace

std::string FormatHex(uint32_t value, int digits) {
  std::string text;
  AppendDigits(text, value, digits, kUpperDigits);
  return text;
}

std::string FormatHexBytes(const uint8_t* bytes, std::size_t size) {
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) AppendDigits(text, bytes[i], 2, kLowerDigits);
  return text;
}

std::string FormatSpacedHexBytes(const uint8_t* bytes, std::size_t size) {
  std::string text;
  text.reserve(3 * size);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text += ' ';
    AppendDigits(text, bytes[i], 2, kLowerDigits);
  }
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace hex_text
