// Discarding what waits unread on an open port, once per platform
// (serial_discard_posix.cpp, serial_discard_win32.cpp), for callers that
// check each reply (checked_exchange.h): a reply that came after its
// command gave up would otherwise be the first thing the next one reads.
// Not part of Tamblin.dll, whose WriteCommand reads on as it always has.
#pragma once

#include <stdint.h>

namespace linklib {

// Reads and drops every byte the open `handle` holds now, without waiting.
void DiscardInput(int32_t handle);

}  // namespace linklib
