// The boundary of every export: no C++ exception may reach the host, which
// may be written in any language. A failure is caught here, after the call's
// own guards have closed its port and freed its areas, and then leaves the
// export the platform's way (platform.h).
#pragma once

#include <new>

namespace receipt {

enum class CallFailure { kNone, kOutOfMemory, kInternal };

// Runs `body` and tells how it ended. Kept out of line so that the platform's
// raise happens in the export's frame, after the C++ exception is gone.
template <typename Body>
[[gnu::noinline]] CallFailure RunCatching(Body&& body) noexcept {
  try {
    body();
    return CallFailure::kNone;
  } catch (const std::bad_alloc&) {
    return CallFailure::kOutOfMemory;
  } catch (...) {
    return CallFailure::kInternal;
  }
}

// Returns for kNone; otherwise leaves the export `function` for good.
void RaiseCallFailure(CallFailure failure, const char* function);

}  // namespace receipt
