// How a command shows to people: its bytes as text with control bytes made
// visible, and the operator password of an opening masked wherever it is
// shown. Byte-exact outputs (hex fields of the JSON log, the record file)
// keep the bytes as they went over the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.h"

namespace sim {

inline constexpr std::string_view kPasswordMask = "****";

// Where the operator password stands in a command (CMD followed by DATA),
// as [begin, end); empty for every command but an opening ("0", "U"). The
// opening's data is "1,<password>,1" (receipt/command_grammar.h):
// everything between its first and its last comma is taken as the password,
// everything after a lone comma, and the whole data field when it holds no
// comma, so that a malformed opening does not show its password either.
struct ByteSpan {
  size_t begin = 0;
  size_t end = 0;
  bool Empty() const { return begin >= end; }
  bool Holds(size_t index) const { return index >= begin && index < end; }
};
ByteSpan PasswordSpan(const Bytes& command);

// Windows-1251 text as UTF-8 with tab, line ends, backslash, quote and other
// control bytes escaped ("\t", "\x05"), for the human log and the paper roll.
std::string ShowText(const uint8_t* data, size_t length);
inline std::string ShowText(const Bytes& bytes) { return ShowText(bytes.data(), bytes.size()); }

// The command as ShowText shows it, with the password replaced by "****".
std::string ShowCommandText(const Bytes& command);

// Bytes `from` to `to` of the command as spaced hex, each password byte
// shown as receipt::kHiddenByteHex ("**").
std::string ShowCommandHex(const Bytes& command, size_t from, size_t to);

// Bytes outside any frame as spaced hex. Wherever they hold an opening's
// data (an opening's code, then "1," a password that the receipt library
// accepts, ",1", as an opening whose SOH was lost leaves it), the password
// bytes show as "**", as in a frame.
std::string ShowStrayHex(const Bytes& bytes);

// The command decoded to UTF-8 unescaped (for JSON texts), with the password
// replaced by "****".
std::string MaskedUtf8(const Bytes& command);

}  // namespace sim
