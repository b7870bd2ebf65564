/*
 * Makes quoted input readable in a message: SafeText steps through the text with
 * unicode::ReadUtf8, copies printable characters and spells out the rest as visible escapes, and
 * Quoted puts quotes around the result, cut mark included.
 */
#include "quote_text.h"

#include <cstdint>

#include "hex_text.h"
#include "utf8.h"

namespace quote_text {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

void AppendByteEscape(std::string& out, uint8_t byte) { out += "\\x" + hex_text::FormatHex(byte, 2); }

}  // namespace

std::string SafeText(std::string_view text, size_t max_characters) {
  std::string shown;
  size_t characters = 0;
  for (size_t at = 0; at < text.size(); ++characters) {
    // Tested only while text remains, so a value of exactly the limit gets no mark: with a limit
    // of 3, "abc" stays whole and "abcd" becomes "abc…".
    if (characters == max_characters) return shown + std::string(kEllipsis);
    const auto byte = static_cast<uint8_t>(text[at]);
    const unicode::Utf8Character character = unicode::ReadUtf8(text, at);
    if (character.length == 0) {
      AppendByteEscape(shown, byte);
      // Moves on by one byte only, so the next byte is judged afresh: E2 41 gives \xE2 and then A.
      ++at;
      continue;
    }
    if (character.code < 0x20 || character.code == 0x7F) {
      AppendByteEscape(shown, byte);
    } else if (character.code >= 0x80 && character.code <= 0x9F) {
      // Terminals that take UTF-8 may still act on C1 controls (U+009B starts
      // a control sequence as ESC [ does).
      shown += "\\u" + hex_text::FormatHex(static_cast<uint32_t>(character.code), 4);
    } else {
      shown.append(text.substr(at, character.length));
    }
    at += character.length;
  }
  return shown;
}

std::string Quoted(std::string_view text, size_t max_characters) {
  return "\"" + SafeText(text, max_characters) + "\"";
}

}  // namespace quote_text
