// Byte strings and their hexadecimal forms, as the logs show them, and the
// numbers of options and fault rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hex_text.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

// Lowercase, two digits a byte: "012425" for the JSON log and the record
// file, "01 24 25" for people.
inline std::string ToHex(const Bytes& bytes) { return hex_text::FormatHexBytes(bytes.data(), bytes.size()); }
inline std::string ToSpacedHex(const Bytes& bytes) {
  return hex_text::FormatSpacedHexBytes(bytes.data(), bytes.size());
}
inline std::string ToHex(uint8_t byte) { return hex_text::FormatHexBytes(&byte, 1); }
// One byte as the messages name it: "0x2f".
inline std::string ByteName(uint8_t byte) { return "0x" + ToHex(byte); }

// The bytes the reply reader acts on (wire::kReaderControlBytes) as the
// messages list them: two digits each, `between` between them and
// `before_last` before the last, as "01, 03, 04, 15 or 16".
std::string ReaderControlBytesText(std::string_view between, std::string_view before_last);

// Pairs of hexadecimal digits, either case; spaces and ':' may stand between
// pairs. Returns nothing for an odd digit count or any other character.
std::optional<Bytes> ParseHex(std::string_view text);

// Decimal digits, or hexadecimal ones after "0x" where `hex_prefix` allows
// it; nothing for any other text and for a value above `max`.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, bool hex_prefix);

}  // namespace sim
