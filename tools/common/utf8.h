// UTF-8, the text of people and files, one character at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

// Appends `code`, a Unicode scalar value (not a surrogate, at most
// U+10FFFF), in its shortest UTF-8 form.
void AppendUtf8(std::string& out, char32_t code);

struct Utf8Character {
  char32_t code = 0;
  size_t length = 0;  // in bytes; 0 when the bytes are not UTF-8
};

// The character that starts at `text[at]` (at < text.size()). Overlong
// forms, encoded surrogates, code points above U+10FFFF and a character cut
// by the end of `text` are not UTF-8; nothing past the end is read.
Utf8Character ReadUtf8(std::string_view text, size_t at);

}  // namespace unicode
