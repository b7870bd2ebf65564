// The few run-time routines that the compiler may emit calls to in a module
// built without the C and C++ run-times.
#include <stddef.h>

extern "C" {

void* memset(void* dest, int value, size_t count) {
  auto* d = static_cast<unsigned char*>(dest);
  while (count-- != 0) *d++ = static_cast<unsigned char>(value);
  return dest;
}

void* memcpy(void* dest, const void* src, size_t count) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  while (count-- != 0) *d++ = *s++;
  return dest;
}

// Reached only through a pure virtual call, which the code never makes.
void __cxa_pure_virtual() { __builtin_trap(); }

}
