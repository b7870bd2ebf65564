// Request frames of the printer's message protocol, beside the reply frames of codec.h.
#pragma once

#include <stdint.h>

#include "wire.h"

namespace wire {

// A built request frame; `length` counts SOH through ETX. `bytes` is
// zero-terminated after ETX, and holds no 0x00 before it.
struct Frame {
  uint8_t bytes[wire::kMaxFrame + 1];
  uint32_t length;
};

// Frames the request text `request` (the SEQ byte followed by the command
// text, ending at its first 0x00 byte). Returns false, and leaves `frame`
// empty, when the request text is shorter than SEQ plus one command byte or
// longer than SEQ plus the longest command text: a zero SEQ or command byte,
// or a LEN that would wrap, never reaches the line.
bool BuildFrame(const uint8_t* request, Frame& frame);

}  // namespace wire
