// The printer's text encoding, Windows-1251, shown as UTF-8 in the logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Decodes Windows-1251 bytes to UTF-8. Bytes below 0x80 are ASCII and pass
// unchanged (control bytes included); 0x98, the one byte the code page leaves
// undefined, becomes U+FFFD.
std::string DecodeCp1251(const uint8_t* bytes, size_t length);

}  // namespace sim
