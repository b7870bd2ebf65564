#include "frame.h"

namespace wire {

bool BuildFrame(const uint8_t* request, Frame& frame) {
  frame.length = 0;
  frame.bytes[0] = 0;
  if (request == nullptr) return false;

  // r = SEQ plus the command text; anything longer than the longest command
  // would make LEN wrap and no longer describe the body.
  uint32_t r = 0;
  while (request[r] != 0) {
    if (r == 1 + wire::kMaxCommandText) return false;
    ++r;
  }
  if (r < 2) return false;

  uint8_t* out = frame.bytes;
  uint32_t n = 0;
  out[n++] = wire::kSoh;
  const uint32_t body_start = n;
  out[n++] = static_cast<uint8_t>(r + 1 + 1 + wire::kLenBase);  // LEN, request, end-of-body
  for (uint32_t i = 0; i < r; ++i) out[n++] = request[i];
  out[n++] = wire::kEndOfBody;
  wire::CheckCharacters(out + body_start, n - body_start, out + n);
  n += wire::kCheckCharacters;
  out[n++] = wire::kEtx;
  out[n] = 0;
  frame.length = n;
  return true;
}

}  // namespace wire
