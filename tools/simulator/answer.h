// The bytes that answer one command, composed from the reply and its shape.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "bytes.h"
#include "fault_plan.h"

namespace sim {

struct Answer {
  Bytes bytes;
  // The most telling part: "reply", "syn", "nak", "silent", "raw", "nosep",
  // "truncate" or "garbage".
  std::string kind;
  uint32_t delay_ms = 0;
};

// Garbage bytes come from `random` and are never bytes that the reply
// reader acts on (SOH, ETX, 0x04, NAK, SYN): they stand for line noise that
// the reply's SOH must wipe out, not for a second reply.
Answer ComposeAnswer(const AnswerShape& shape, const Bytes& reply, std::mt19937& random);

}  // namespace sim
