// Byte-string helpers for the link library's tests.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace testing_bytes {

using Bytes = std::vector<uint8_t>;

// Each char becomes a uint8_t, so a byte such as 0xCF stays 207 even where char is signed.
inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // The text is empty only before the first byte, so spaces stand between pairs: 0x01, 0x2F
    // gives "01 2f".
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testing_bytes
