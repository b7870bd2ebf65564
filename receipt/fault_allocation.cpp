// Fault-injection build only: replaces operator new so that the k-th
// allocation after the first receipt-call entry fails with std::bad_alloc,
// k taken from KELVORA_FAIL_ALLOC_AT (a positive decimal number). Used to
// prove that every way out of a call closes what it opened.
#include <stdint.h>
#include <stdlib.h>

#include <new>
#include <optional>
#include <string>

#include "fault_hooks.h"
#include "platform.h"

namespace {

bool entered = false;
bool armed = false;
uint64_t allocations_left = 0;

std::optional<uint64_t> ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<uint64_t>(c - '0');
  }
  if (count == 0) return std::nullopt;
  return count;
}

void* Allocate(std::size_t size) {
  if (armed && --allocations_left == 0) {
    armed = false;
    throw std::bad_alloc();
  }
  if (void* block = malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

namespace receipt {

void NoteReceiptCallEntry() {
  if (entered) return;
  entered = true;
  // Read before arming: this lookup allocates too.
  const std::optional<std::string> setting = platform::EnvironmentVariable("KELVORA_FAIL_ALLOC_AT");
  const std::optional<uint64_t> count = setting ? ParseCount(*setting) : std::nullopt;
  if (count) {
    allocations_left = *count;
    armed = true;
  }
}

}  // namespace receipt

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
