/*
 * Parses the hexadecimal and decimal text of options, and lists the reader's control bytes for
 * messages. Both parsers take the whole text or return nothing, so no half-read value gets out.
 */
#include "bytes.h"

#include <charconv>

#include "wire.h"

namespace sim {

std::string ReaderControlBytesText(std::string_view between, std::string_view before_last) {
  std::string text;
  const std::size_t count = sizeof wire::kReaderControlBytes;
  for (std::size_t i = 0; i < count; ++i) {
    // With three bytes, i = 1 takes `between` and i = 2 takes `before_last`; a single byte gets
    // neither.
    if (i > 0) text += i + 1 == count ? before_last : between;
    text += ToHex(wire::kReaderControlBytes[i]);
  }
  return text;
}

std::optional<Bytes> ParseHex(std::string_view text) {
  Bytes bytes;
  // The first digit of a pair, or -1 while none waits. "2f" stores 2, then pushes 2 << 4 | 15 =
  // 0x2f.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':') {
      if (high >= 0) return std::nullopt;  // a separator splits a pair
      continue;
    }
    int value = hex_text::HexDigitValue(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, bool hex_prefix) {
  int base = 10;
  if (hex_prefix && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops quietly at the first foreign character, so "12a" is refused only because
  // `end` falls short of the text's end.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace sim
