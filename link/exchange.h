// One command exchange with the printer over a Port.
#pragma once

#include <stdint.h>

#include "frame.h"
#include "port.h"

namespace linklib {

// Sends `length` bytes, each pass writing only what is still unsent. Stops
// at the first pass that writes nothing. Returns the number of bytes sent.
uint32_t WriteAll(Port& port, const uint8_t* data, uint32_t length);

// Waits for the printer's reply, byte by byte, riding out SYN (a 60 ms pause
// each, the 21st ends the wait) and dropping NAK. Returns 0 when the reply
// is accepted (at least 8 bytes stored and a separator at index 3 or beyond)
// and then fills `reply_data` (the data field and 0x00) and `reply_status`
// (six status bytes and 0x00; 0x00 for any status byte that never arrived);
// a null area is not written. Returns -1 otherwise and writes neither area.
int32_t ReadReply(Port& port, char* reply_data, char* reply_status);

// The request frame of `command` with the low 8 bits of `sequence_number`.
// False, with nothing built, for a null, empty or over-long command or a
// zero SEQ byte.
bool FrameCommand(int32_t sequence_number, const char* command, wire::Frame& frame);

// WriteCommand on an open port: frames `command` with the low 8 bits of
// `sequence_number`, sends it and reads the reply. Returns 0 or -1 as
// ReadReply; -1 without sending anything for a null, empty or over-long
// command or a zero SEQ byte, and -1 without reading when the send stalls.
int32_t WriteCommandOn(Port& port, int32_t sequence_number, const char* command, char* reply_data,
                       char* reply_status);

// WriteCommand's own exchange (WriteCommandOn, its lenient reading of the
// reply) as a PortExchange, into two reply areas that are zero at first and
// kept from one command to the next, as WriteCommand writes them only for an
// accepted reply.
class LenientExchange final : public PortExchange {
 public:
  int32_t Send(Port& port, int32_t SequenceNumber, const char* command) override {
    return WriteCommandOn(port, SequenceNumber, command, reply_data_, reply_status_);
  }
  const char* ReplyStatus() const override { return reply_status_; }
  const char* ReplyData() const { return reply_data_; }

 private:
  char reply_data_[wire::kReceiveArea] = {};
  char reply_status_[wire::kReceiveArea] = {};
};

}  // namespace linklib
