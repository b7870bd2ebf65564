// The port interface of the exchanges: the few operations they need on an
// open port (one implementation per platform, serial_posix.cpp and
// serial_win32.cpp, and a scripted one for the tests); where a caller's port
// comes from; and the exchange it makes of each command on it.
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

// Where a caller's port comes from: opened for a run of commands and closed
// after it. The platform's serial ports (serial.h) and fakes for the tests.
class PortOpener {
 public:
  // Opens the port InitComm's `Port` names. Returns null when it cannot be
  // opened or configured (then nothing stays open).
  virtual Port* Open(int32_t Port) = 0;
  // Closes a port that Open gave. Returns true when it was closed.
  virtual bool Close(Port& port) = 0;

 protected:
  PortOpener() = default;
  ~PortOpener() = default;
};

// One command over an open port and its reply, as a caller chose to take
// it: WriteCommand's lenient reading or the checked exchange
// (checked_exchange.h).
class PortExchange {
 public:
  // Frames `command` with the low 8 bits of `SequenceNumber`, sends it on
  // `port` and takes the reply. Returns WriteCommand's result: 0 when a
  // reply was accepted, -1 when none was.
  virtual int32_t Send(Port& port, int32_t SequenceNumber, const char* command) = 0;
  // The six status bytes of the last accepted reply.
  virtual const char* ReplyStatus() const = 0;

 protected:
  PortExchange() = default;
  ~PortExchange() = default;
};

}  // namespace linklib
