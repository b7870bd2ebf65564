// What the fuzz harnesses share: a check that stops the run with the failing
// input's explanation, and caller areas fenced so that any write outside them
// is caught, by AddressSanitizer where it runs and by canaries everywhere.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_HAS_ASAN 1
#endif
#ifdef FUZZ_HAS_ASAN
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace fuzz {

inline std::string HexOf(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i != 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

inline std::string HexOf(const std::vector<uint8_t>& bytes) { return HexOf(bytes.data(), bytes.size()); }

// A failed property: libFuzzer keeps the input that led here as a crash.
[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  fflush(stderr);
  abort();
}

// One caller area of exactly `size` bytes in its own allocation, between two
// poisoned guard bands that also carry a canary pattern. The harnesses fence
// areas for every input, so the pattern is made once, laid with memcpy and
// compared with memcmp, not byte by byte.
class FencedArea {
 public:
  explicit FencedArea(size_t size) : size_(size), block_(new uint8_t[kGuard + size + kGuard]) {
    if (kGuard + size + kGuard > kPatternBytes) Fail("fenced area too large", std::to_string(size));
    memcpy(block_.get(), Pattern(), kGuard + size + kGuard);
    FUZZ_POISON(block_.get(), kGuard);
    FUZZ_POISON(block_.get() + kGuard + size_, kGuard);
  }
  ~FencedArea() { FUZZ_UNPOISON(block_.get(), kGuard + size_ + kGuard); }
  FencedArea(const FencedArea&) = delete;
  FencedArea& operator=(const FencedArea&) = delete;

  char* data() { return reinterpret_cast<char*>(block_.get() + kGuard); }
  uint8_t at(size_t i) const { return block_[kGuard + i]; }
  size_t size() const { return size_; }

  // The byte that was there before the call.
  uint8_t original(size_t i) const { return Pattern()[kGuard + i]; }
  bool UntouchedFrom(size_t first) const {
    if (first >= size_) return true;
    return Same(block_.get() + kGuard + first, Pattern() + kGuard + first, size_ - first);
  }
  bool GuardsIntact() {
    FUZZ_UNPOISON(block_.get(), kGuard + size_ + kGuard);
    const size_t after = kGuard + size_;
    const bool intact =
        Same(block_.get(), Pattern(), kGuard) && Same(block_.get() + after, Pattern() + after, kGuard);
    FUZZ_POISON(block_.get(), kGuard);
    FUZZ_POISON(block_.get() + after, kGuard);
    return intact;
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr size_t kPatternBytes = 4096;
  // Position-dependent, nonzero and unlike any control byte, so that a stray
  // write of a plausible value still shows.
  static const uint8_t* Pattern() {
    static const std::vector<uint8_t> pattern = [] {
      std::vector<uint8_t> bytes(kPatternBytes);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + (i * 7) % 0x5F);
      return bytes;
    }();
    return pattern.data();
  }

  static bool Same(const uint8_t* a, const uint8_t* b, size_t n) {
    return memcmp(a, b, n) == 0;
  }

  size_t size_;
  std::unique_ptr<uint8_t[]> block_;
};

}  // namespace fuzz
