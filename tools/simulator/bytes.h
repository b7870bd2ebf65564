// Byte strings and their hexadecimal forms, as the logs show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Lowercase, two digits a byte, no separators: "012425".
std::string ToHex(const uint8_t* data, size_t length);
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

// Two digits a byte separated by spaces, for people: "01 24 25".
std::string ToSpacedHex(const Bytes& bytes);

// Pairs of hexadecimal digits, either case; spaces and ':' may stand between
// pairs. Returns nothing for an odd digit count or any other character.
std::optional<Bytes> ParseHex(std::string_view text);

}  // namespace sim
