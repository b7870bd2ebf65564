// The printer's text encoding, Windows-1251, and UTF-8 for people and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp1251 {

// Decodes Windows-1251 bytes to UTF-8. Bytes below 0x80 are ASCII and pass
// unchanged (control bytes included); 0x98, the one byte the code page leaves
// undefined, becomes U+FFFD.
std::string DecodeToUtf8(const uint8_t* bytes, size_t length);

enum class EncodeFailure {
  kNone,
  kNoForm,       // a valid character that the code page cannot show
  kInvalidUtf8,  // a byte sequence that is not UTF-8
};

struct Encoding {
  std::string bytes;  // the Windows-1251 text; complete only without a failure
  EncodeFailure failure = EncodeFailure::kNone;
  // Where the first failure lies in the input: its byte offset, and its
  // index counted in characters (both from 0).
  size_t offset = 0;
  size_t character = 0;
  char32_t code_point = 0;  // the character without a form (kNoForm)
  size_t length = 0;        // its length in bytes in the input
};

// Encodes UTF-8 to Windows-1251, every character to exactly one byte, and
// stops at the first character that has no form there (no "?" is ever put
// in its place) or at the first byte that is not UTF-8: overlong forms,
// encoded surrogates and code points above U+10FFFF are not UTF-8. U+FFFD
// has no form: the byte 0x98 is undefined.
Encoding EncodeFromUtf8(std::string_view utf8);

}  // namespace cp1251
