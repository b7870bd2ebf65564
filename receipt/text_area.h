// Text built in a fixed area, so that no message, trace line or command of a
// call takes memory from the heap. Text that does not fit is dropped and the
// area remembers that it was cut.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <string_view>

namespace receipt {

class TextArea {
 public:
  // `capacity` bytes at `data`, one of them kept for a terminating zero.
  TextArea(char* data, std::size_t capacity) noexcept : data_(data), capacity_(capacity) { Clear(); }
  TextArea(const TextArea&) = delete;
  TextArea& operator=(const TextArea&) = delete;

  void Clear() noexcept {
    size_ = 0;
    cut_ = false;
    data_[0] = '\0';
  }

  void Append(char c) noexcept {
    if (size_ + 1 < capacity_) {
      data_[size_++] = c;
      data_[size_] = '\0';
    } else {
      cut_ = true;
    }
  }

  void Append(std::string_view text) noexcept {
    for (const char c : text) Append(c);
  }

  void AppendDecimal(int64_t value) noexcept {
    char digits[20];
    std::size_t count = 0;
    // Unsigned negation takes INT64_MIN whole.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Append('-');
    while (count > 0) Append(digits[--count]);
  }

  // At least `width` decimal digits, zeros in front; a negative value as 0.
  void AppendPadded(int value, int width) noexcept {
    char digits[10];
    int count = 0;
    auto magnitude = static_cast<unsigned>(value < 0 ? 0 : value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0 && count < 10);
    for (int i = count; i < width; ++i) Append('0');
    while (count > 0) Append(digits[--count]);
  }

  // Upper-case hexadecimal, at least `width` digits.
  void AppendHex(uint32_t value, int width) noexcept {
    char digits[8];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 0xFu];
      value >>= 4;
    } while (value != 0 && count < 8);
    for (int i = count; i < width; ++i) Append('0');
    while (count > 0) Append(digits[--count]);
  }

  // Keeps the first `size` bytes.
  void Truncate(std::size_t size) noexcept {
    if (size >= size_) return;
    size_ = size;
    data_[size_] = '\0';
  }

  std::string_view View() const noexcept { return {data_, size_}; }
  const char* c_str() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool IsCut() const noexcept { return cut_; }
  // Room for this many more bytes.
  std::size_t Room() const noexcept { return capacity_ - 1 - size_; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

// A TextArea with its own storage of `Capacity` bytes.
template <std::size_t Capacity>
class FixedText : public TextArea {
 public:
  FixedText() noexcept : TextArea(storage_, Capacity) {}

 private:
  char storage_[Capacity];
};

}  // namespace receipt
