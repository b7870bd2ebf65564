// The simulated printer: the data field of each reply, and the faults that
// decide whether and how the reply goes out. A fault rule is items
// separated by ';', e.g. "syn=3", "nak;seq=45", "delay=800;syn=2;seq=0x2D".
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"

namespace sim {

// How to answer one command: after `delay_ms`, `garbage` random bytes, then
// `syn` SYN bytes, then the body.
struct AnswerShape {
  enum class Body { kReply, kNak, kSilent, kRaw };

  uint32_t delay_ms = 0;
  uint32_t garbage = 0;
  uint32_t syn = 0;
  Body body = Body::kReply;
  Bytes raw;                        // kRaw: exactly these bytes
  bool nosep = false;               // kReply: without the 0x04 separator
  std::optional<uint32_t> truncate; // kReply: only its first N bytes
};

struct FaultRule {
  std::string text;
  // Which commands: all, every k-th valid frame (counted from 1), or those
  // with this SEQ. Both selectors given: both must hold.
  std::optional<uint32_t> every;
  std::optional<uint32_t> seq;
  // What the rule sets; unset parts leave the answer as it was.
  std::optional<uint32_t> delay_ms;
  std::optional<uint32_t> garbage;
  std::optional<uint32_t> syn;
  bool sets_body = false;
  AnswerShape::Body body = AnswerShape::Body::kReply;
  Bytes raw;
  bool nosep = false;
  std::optional<uint32_t> truncate;
};

// Parses one rule. Returns nothing, and says why in `error`, for an unknown
// item, a bad number, a rule without any fault or two bodies that exclude
// each other (nak, silent, raw, and nosep/truncate).
std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string& error);

// The answer for the `command_number`-th valid frame, whose SEQ is
// `seq_byte`. Each part (delay, garbage, syn, body) comes from the last
// applying rule that sets it.
AnswerShape ShapeFor(const std::vector<FaultRule>& rules, uint64_t command_number, uint8_t seq_byte);

// Adds the rules of a script: one rule a line, '#' starts a comment, blank
// lines are skipped. Returns false with "FILE:LINE: reason" in `error`.
bool LoadFaultScript(const std::string& path, std::vector<FaultRule>& rules, std::string& error);

// Garbage bytes come from `random` and are never bytes that the reply
// reader acts on (wire::kReaderControlBytes): they stand for line noise that
// the reply's SOH must wipe out, not for a second reply.
Answer ComposeAnswer(const AnswerShape& shape, const Bytes& reply, std::mt19937& random);

// The data field answering `command` (CMD followed by DATA) on a printer
// whose last receipt opened has the number `receipt_number`. An opening
// ("0", "U") starts the next receipt and, like a closing ("8", "V"), answers with the
// receipt's number as four digits ("0001" for the first since the start);
// every other command answers with an empty data field. Never holds a byte
// that the reply reader acts on.
Bytes ExecuteCommand(const Bytes& command, unsigned& receipt_number);

}  // namespace sim
