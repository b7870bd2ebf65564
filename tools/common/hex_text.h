// Numbers and bytes in hexadecimal, the one writer and the one digit reader
// of the tools: a message shows a byte or a code point in upper case
// ("0xD7", "U+1F600"); a byte string is shown in lower case without
// separators ("012bff"), as the simulator's logs and record files hold
// bytes, so that one can be found in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hex_text {

// `value` in upper-case hexadecimal digits, padded with zeros to at least
// `digits` of them.
std::string FormatHex(uint32_t value, int digits);

// The `size` bytes at `bytes`, each as two lower-case hexadecimal digits.
std::string FormatHexBytes(const uint8_t* bytes, std::size_t size);

// As FormatHexBytes, with a space between the pairs, for people: "01 24 25".
std::string FormatSpacedHexBytes(const uint8_t* bytes, std::size_t size);

// The value of the hexadecimal digit `c`, in either case, or -1 when `c` is
// no such digit.
int HexDigitValue(char c);

}  // namespace hex_text
