// The port interface of the exchanges: the few operations they need on an
// open port. One implementation per platform (serial_posix.cpp,
// serial_win32.cpp) and a scripted one for the tests.
#pragma once

#include <stdint.h>

namespace linklib {

class Port {
 public:
  // Writes up to `length` bytes in one blocking pass. Returns how many were
  // written; 0 when nothing was (a failed or stalled write).
  virtual uint32_t Write(const uint8_t* data, uint32_t length) = 0;
  // Waits for one byte within the port's read time-out. Returns false when
  // none came (time-out or a failed read).
  virtual bool ReadByte(uint8_t& byte) = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Reads and drops every byte the port holds unread now, without waiting:
  // for callers that check each reply (checked_exchange.h), to which a reply
  // that came after its command gave up would otherwise be the first thing
  // the next command reads. WriteCommand never calls it: it reads on as it
  // always has.
  virtual void Discard() = 0;

 protected:
  Port() = default;
  ~Port() = default;
};

}  // namespace linklib
