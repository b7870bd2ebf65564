#include "command_text.h"

#include "cp1251.h"

namespace sim {

bool IsOpening(uint8_t code) { return code == '0' || code == 'U'; }

ByteSpan PasswordSpan(const Bytes& command) {
  if (command.empty() || !IsOpening(command[0])) return {};
  size_t first = 0;
  size_t last = 0;
  for (size_t i = 1; i < command.size(); ++i) {
    if (command[i] != ',') continue;
    if (first == 0) first = i;
    last = i;
  }
  if (first == 0) return {1, command.size()};
  if (first == last) return {first + 1, command.size()};
  return {first + 1, last};
}

std::string ShowText(const uint8_t* data, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    switch (byte) {
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          text += "\\x" + ToHex(&byte, 1);
        } else {
          text += cp1251::DecodeToUtf8(&byte, 1);
        }
    }
  }
  return text;
}

std::string ShowCommandText(const Bytes& command) {
  const ByteSpan hidden = PasswordSpan(command);
  if (hidden.Empty()) return ShowText(command);
  return ShowText(command.data(), hidden.begin) + std::string(kPasswordMask) +
         ShowText(command.data() + hidden.end, command.size() - hidden.end);
}

std::string ShowCommandHex(const Bytes& command, size_t from, size_t to) {
  const ByteSpan hidden = PasswordSpan(command);
  std::string text;
  for (size_t i = from; i < to && i < command.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += hidden.Holds(i) ? std::string("**") : ToHex(&command[i], 1);
  }
  return text;
}

std::string MaskedUtf8(const Bytes& command) {
  const ByteSpan hidden = PasswordSpan(command);
  if (hidden.Empty()) return cp1251::DecodeToUtf8(command.data(), command.size());
  return cp1251::DecodeToUtf8(command.data(), hidden.begin) + std::string(kPasswordMask) +
         cp1251::DecodeToUtf8(command.data() + hidden.end, command.size() - hidden.end);
}

}  // namespace sim
