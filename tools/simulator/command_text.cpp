/*
 * Renders commands and stray bytes as readable text or hex with the operator password hidden.
 * PasswordSpan finds the range to hide, and both Masked and ShowCommandHex work from it.
 * ShowStrayHex has no frame to tell it where a command begins, so it tries each position with
 * HoldsOpening and passes what it finds to ShowCommandHex.
 */
#include "command_text.h"

#include "command_grammar.h"
#include "cp1251.h"
#include "settings.h"
#include "utf8.h"

namespace sim {
namespace {

bool IsOpening(uint8_t code) { return receipt::IsOpeningCode(static_cast<char>(code)); }

}  // namespace

// For "01,ab,1" the separators stand at 2 and 5, so the span is [3, 5), just "ab". Taking the last
// separator rather than the second keeps a password that itself holds one fully hidden. Index 0 is
// the code, so `first` == 0 can mean that no separator was found.
ByteSpan PasswordSpan(const Bytes& command) {
  if (command.empty() || !IsOpening(command[0])) return {};
  size_t first = 0;
  size_t last = 0;
  for (size_t i = 1; i < command.size(); ++i) {
    if (command[i] != receipt::kOpeningFieldSeparator) continue;
    if (first == 0) first = i;
    last = i;
  }
  if (first == 0) return {1, command.size()};
  if (first == last) return {first + 1, command.size()};
  return {first + 1, last};
}

namespace {

// The receipt library's opening, its code and "1," password ",1", at `at`:
// what an opening looks like among bytes that no frame delimits. Every
// password it sends is as long as the default one.
constexpr size_t kOpeningLength =
    receipt::kPasswordOffset + receipt::kDefaultOperatorPassword.size() + receipt::kAfterPassword.size();
bool HoldsOpening(const Bytes& bytes, size_t at) {
  // `at` must lie within `bytes`: the subtraction is unsigned and would wrap past the end.
  if (bytes.size() - at < kOpeningLength || !IsOpening(bytes[at])) return false;
  const std::string_view opening(reinterpret_cast<const char*>(bytes.data()) + at, kOpeningLength);
  const std::string_view password = opening.substr(receipt::kPasswordOffset, receipt::kDefaultOperatorPassword.size());
  return opening.substr(1).starts_with(receipt::kBeforePassword) && opening.ends_with(receipt::kAfterPassword) &&
         receipt::IsValidOperatorPassword(password);
}

// The command decoded by `show`, with the password replaced by "****".
std::string Masked(const Bytes& command, std::string (*show)(const uint8_t*, size_t)) {
  const ByteSpan hidden = PasswordSpan(command);
  if (hidden.Empty()) return show(command.data(), command.size());
  // The mask has a fixed width, so the text does not tell the password's length.
  return show(command.data(), hidden.begin) + std::string(kPasswordMask) +
         show(command.data() + hidden.end, command.size() - hidden.end);
}

}  // namespace

std::string ShowText(const uint8_t* data, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    switch (byte) {
      case '\t': text += "\\t"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\\': text += "\\\\"; break;
      case '"': text += "\\\""; break;
      // One byte at a time is enough, since each Windows-1251 character is a single byte.
      default: text += byte < 0x20 || byte == 0x7F ? "\\x" + ToHex(byte) : cp1251::DecodeToUtf8(&byte, 1);
    }
  }
  return text;
}

std::string ShowCommandText(const Bytes& command) { return Masked(command, ShowText); }

std::string ShowCommandHex(const Bytes& command, size_t from, size_t to) {
  const ByteSpan hidden = PasswordSpan(command);
  std::string text;
  // `from` and `to` count from the command's code, as the hidden span does, so a partial range
  // still masks the right bytes.
  for (size_t i = from; i < to && i < command.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += hidden.Holds(i) ? std::string(receipt::kHiddenByteHex) : ToHex(command[i]);
  }
  return text;
}

std::string ShowStrayHex(const Bytes& bytes) {
  std::string text;
  const auto append = [&text](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
  };
  // Start of the bytes not yet written. They go out as ordinary hex when an opening is found or
  // the input ends.
  size_t plain = 0;
  for (size_t at = 0; at < bytes.size();) {
    if (!HoldsOpening(bytes, at)) {
      ++at;
      continue;
    }
    append(hex_text::FormatSpacedHexBytes(bytes.data() + plain, at - plain));
    const Bytes opening(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(at + kOpeningLength));
    append(ShowCommandHex(opening, 0, opening.size()));
    // Skips the whole opening, so that its password is neither scanned again nor written with the
    // ordinary bytes.
    at += kOpeningLength;
    plain = at;
  }
  append(hex_text::FormatSpacedHexBytes(bytes.data() + plain, bytes.size() - plain));
  return text;
}

std::string MaskedUtf8(const Bytes& command) { return Masked(command, cp1251::DecodeToUtf8); }

}  // namespace sim
