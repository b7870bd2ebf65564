// The printer's text encoding, Windows-1251, and UTF-8 for people and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cp1251 {

// Decodes Windows-1251 bytes to UTF-8. Bytes below 0x80 are ASCII and pass
// unchanged (control bytes included); 0x98, the one byte the code page leaves
// undefined, becomes U+FFFD.
std::string DecodeToUtf8(const uint8_t* bytes, size_t length);

}  // namespace cp1251
