// A command exchange that takes only the printer's own answer: a whole
// reply frame, its LEN and check characters right, that echoes the
// command's SEQ and command code. A reply left over from an earlier command
// is dropped and the wait goes on; stray bytes before the reply, an SOH
// among them, do not hide it. For callers that must know what the
// printer said (the print service); WriteCommand's own reading is the
// DLL's contract and stays as it is.
#pragma once

#include <stdint.h>

#include "port.h"
#include "wire.h"

namespace linklib {

enum class Verdict : uint8_t {
  kAccepted,
  kNotWritten,    // the request frame did not go out whole
  kNoReply,       // the line stayed silent
  kNak,           // the printer refused the frame
  kBusy,          // SYN past the limit
  kOtherCommand,  // only replies to another command came
  kInvalidFrame,  // bytes came, but no frame with a right LEN and check characters
  kBadCommand,    // a command text that cannot be framed: nothing was sent
};

struct CheckedReply {
  Verdict verdict = Verdict::kNoReply;
  uint32_t bytes_written = 0;  // of the request frame
  uint32_t frame_length = 0;
  uint32_t dropped = 0;  // whole replies to another command
  uint32_t invalid = 0;  // frames with a wrong LEN, layout or check characters
  uint32_t naks = 0;
  uint32_t noise = 0;  // bytes outside any frame, SYN and NAK aside
  // An accepted reply's data field and status bytes.
  uint8_t data[wire::kMaxReplyData];
  uint32_t data_length = 0;
  uint8_t status[wire::kStatusBytes] = {};
};

// The most bytes one checked wait reads, SYN aside: a stale reply and the
// longest reply twice over, and what the line could carry besides within
// the read time-out. A line that never stops talking ends the wait here.
inline constexpr uint32_t kMaxCheckedWaitBytes =
    3 * wire::kMaxReplyFrame + wire::kReadTimeoutMs * wire::kBaudRate / (wire::kBitsPerByte * 1000);

// Frames `command` with the low 8 bits of `sequence_number`, sends it on
// `port` and waits for its reply. Never allocates.
void ExchangeChecked(Port& port, int32_t sequence_number, const char* command, CheckedReply& reply);

// The checked exchange of a caller that holds its port open for several
// commands (the print service): what waits unread is dropped before each
// command, so that a reply that came late for an earlier command, or
// anything else the line held, is never read as this command's.
class CheckedExchange final : public PortExchange {
 public:
  int32_t Send(Port& port, int32_t SequenceNumber, const char* command) override;
  const char* ReplyStatus() const override { return reinterpret_cast<const char*>(reply_.status); }
  // The last command's reply.
  const CheckedReply& reply() const { return reply_; }

 private:
  CheckedReply reply_;
};

// Whether `frame` (SOH through ETX, `length` bytes) is a whole reply frame:
// LEN, the separator, the end-of-body byte and the check characters right.
bool IsValidReplyFrame(const uint8_t* frame, uint32_t length);

}  // namespace linklib
