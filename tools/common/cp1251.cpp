#include "cp1251.h"

#include "utf8.h"

namespace cp1251 {
namespace {

// Code points of the bytes 0x80 to 0xFF.
constexpr char32_t kHighHalf[128] = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0 to 0xFF: А to я in alphabetical order
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The byte whose character is `code`, or 0 when the code page has none.
// Below 0x80 the code page is ASCII.
uint8_t ByteOf(char32_t code) {
  if (code < 0x80) return static_cast<uint8_t>(code);
  if (code == 0xFFFD) return 0;  // stands for the undefined 0x98, not a character of its own
  for (size_t i = 0; i < 128; ++i) {
    if (kHighHalf[i] == code) return static_cast<uint8_t>(0x80 + i);
  }
  return 0;
}

}  // namespace

Encoding EncodeFromUtf8(std::string_view utf8) {
  Encoding result;
  result.bytes.reserve(utf8.size());
  size_t at = 0;
  size_t character = 0;
  while (at < utf8.size()) {
    const unicode::Utf8Character next = unicode::ReadUtf8(utf8, at);
    if (next.length == 0) {
      result.failure = EncodeFailure::kInvalidUtf8;
    } else {
      const uint8_t byte = ByteOf(next.code);
      if (byte == 0 && next.code != 0) {
        result.failure = EncodeFailure::kNoForm;
        result.code_point = next.code;
        result.length = next.length;
      } else {
        result.bytes += static_cast<char>(byte);
      }
    }
    if (result.failure != EncodeFailure::kNone) {
      result.offset = at;
      result.character = character;
      return result;
    }
    at += next.length;
    ++character;
  }
  return result;
}

std::string DecodeToUtf8(const uint8_t* bytes, size_t length) {
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = bytes[i];
    unicode::AppendUtf8(text, byte < 0x80 ? char32_t{byte} : kHighHalf[byte - 0x80]);
  }
  return text;
}

}  // namespace cp1251
