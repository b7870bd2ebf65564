// The bytes that answer one command, and what such bytes amount to.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bytes.h"
#include "wire.h"

namespace sim {

using StatusBytes = std::array<uint8_t, wire::kStatusBytes>;

// The reply frame that carries `data` (at most wire::kMaxReplyData bytes).
Bytes ReplyFrame(uint8_t seq, uint8_t cmd, const Bytes& data, const StatusBytes& status);

struct Answer {
  Bytes bytes;
  // The most telling part: "reply", "syn", "nak", "silent", "raw", "nosep",
  // "truncate" or "garbage".
  std::string kind;
  uint32_t delay_ms = 0;
};

// What bytes that came back for one command amount to, in the words of
// Answer::kind, for answers that the simulator did not compose itself (a real
// printer behind the proxy, a replayed recording): "silent" for none, "nak"
// or "syn" for those bytes alone, "reply" for a well-formed reply frame,
// "syn" or "garbage" when such bytes precede one, "nosep" for a reply frame
// without separator, "truncate" for one cut before its ETX, "raw" otherwise.
std::string ClassifyAnswer(const Bytes& bytes);

// Such an answer: its bytes, what they amount to, and the wait before them.
Answer ObservedAnswer(Bytes bytes, uint32_t delay_ms = 0);

// Whether the answer holds the start of a reply frame (an SOH), that is
// whether the printer took the command and answered it.
bool HoldsReply(const Bytes& bytes);

}  // namespace sim
