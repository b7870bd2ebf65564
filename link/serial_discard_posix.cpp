#include <errno.h>
#include <fcntl.h>

#include "serial_calls_posix.h"
#include "serial_discard.h"

namespace linklib {

void DiscardInput(int32_t handle) {
  const PosixCalls& sys = kPosixCalls;
  // Without blocking for a moment: what the line holds now, and no more.
  const int flags = sys.fcntl(handle, F_GETFL, 0);
  if (flags < 0 || sys.fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return;
  uint8_t bytes[256];
  for (;;) {
    const ssize_t got = sys.read(handle, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  (void)sys.fcntl(handle, F_SETFL, flags);
}

}  // namespace linklib
