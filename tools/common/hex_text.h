// Numbers in hexadecimal as the tools' messages show bytes and code points:
// "0xD7", "U+1F600".
#pragma once

#include <cstdint>
#include <string>

namespace hex_text {

// `value` in upper-case hexadecimal digits, padded with zeros to at least
// `digits` of them.
std::string FormatHex(uint32_t value, int digits);

}  // namespace hex_text
