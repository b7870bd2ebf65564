// What the checked exchange's harnesses share: reply frames summed and laid
// out here and not by the library, the script ops that stand for whole
// replies, the bytes one wait read, and the properties of its verdict.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checked_exchange.h"
#include "fake_port.h"
#include "fuzz_check.h"
#include "reply_script.h"
#include "wire.h"

namespace fuzz {

inline constexpr uint8_t kStatus[wire::kStatusBytes] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
// FE op n, op from here on: a whole reply, to the command the harness says.
inline constexpr uint8_t kFirstReplyOp = 0x90;

// The four check characters of `body`.
inline void AppendCheck(const uint8_t* body, size_t length, std::vector<uint8_t>& out) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += body[i];
  out.push_back(static_cast<uint8_t>(0x30 + (sum >> 12)));
  out.push_back(static_cast<uint8_t>(0x30 + ((sum >> 8) & 0x0F)));
  out.push_back(static_cast<uint8_t>(0x30 + ((sum >> 4) & 0x0F)));
  out.push_back(static_cast<uint8_t>(0x30 + (sum & 0x0F)));
}

// SOH LEN SEQ CMD DATA 04 S1..S6 05 K3..K0 ETX.
inline void AppendReply(uint8_t seq, uint8_t code, const uint8_t* data, size_t data_length, const uint8_t* status,
                        std::vector<uint8_t>& out) {
  out.push_back(0x01);
  const size_t body = out.size();
  out.push_back(static_cast<uint8_t>(0x20 + 11 + data_length));
  out.push_back(seq);
  out.push_back(code);
  out.insert(out.end(), data, data + data_length);
  out.push_back(0x04);
  out.insert(out.end(), status, status + wire::kStatusBytes);
  out.push_back(0x05);
  AppendCheck(out.data() + body, out.size() - body, out);
  out.push_back(0x03);
}

// The request frame of the one-byte command `code`: SOH 24 SEQ CMD 05 K3..K0 ETX.
inline void AppendRequest(uint8_t seq, uint8_t code, std::vector<uint8_t>& out) {
  const size_t body = out.size() + 1;
  out.push_back(0x01);
  out.push_back(0x24);
  out.push_back(seq);
  out.push_back(code);
  out.push_back(0x05);
  AppendCheck(out.data() + body, 4, out);
  out.push_back(0x03);
}

// Whether `bytes[at..]` begins a whole valid reply frame; its length then in `length`.
inline bool ValidFrameAt(const std::vector<uint8_t>& bytes, size_t at, size_t& length) {
  if (bytes[at] != 0x01 || at + 1 >= bytes.size() || bytes[at + 1] < 0x20 + 11) return false;
  const size_t body = bytes[at + 1] - 0x20u;
  length = 1 + body + 4 + 1;
  if (at + length > bytes.size() || bytes[at + length - 1] != 0x03) return false;
  const uint8_t* b = bytes.data() + at + 1;
  if (b[body - 1] != 0x05 || b[body - 8] != 0x04) return false;
  static std::vector<uint8_t> check;
  check.clear();
  AppendCheck(b, body, check);
  for (size_t i = 0; i < 4; ++i) {
    if (b[body + i] != check[i]) return false;
  }
  return true;
}

// The script's own encoding, with the reply ops spelt out in it: FE op n,
// for an op that `replied(op, seq, code)` knows, becomes a whole reply to
// that command with n % 8 data bytes.
template <class Replied>
void ExpandReplies(const uint8_t* input, size_t size, Replied replied, std::vector<uint8_t>& out) {
  static std::vector<uint8_t> frame;
  static const uint8_t kData[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
  out.clear();
  for (size_t i = 0; i < size;) {
    const uint8_t b = input[i++];
    out.push_back(b);
    if (b != kEscape || i == size) continue;
    const uint8_t op = input[i++];
    uint8_t seq = 0, code = 0;
    if (op >= kFirstReplyOp && i < size && replied(op, seq, code)) {
      out.pop_back();
      frame.clear();
      AppendReply(seq, code, kData, input[i++] % 8u, kStatus, frame);
      for (uint8_t f : frame) {
        out.push_back(f);
        if (f == kEscape) out.push_back(f);
      }
      continue;
    }
    out.push_back(op);
    if (op >= kFirstRunOp && op <= kLastRunOp && i < size) out.push_back(input[i++]);
  }
}

inline const char* VerdictName(linklib::Verdict verdict) {
  switch (verdict) {
    case linklib::Verdict::kAccepted: return "accepted";
    case linklib::Verdict::kNotWritten: return "not written";
    case linklib::Verdict::kNoReply: return "no reply";
    case linklib::Verdict::kNak: return "NAK";
    case linklib::Verdict::kBusy: return "busy";
    case linklib::Verdict::kOtherCommand: return "other command";
    case linklib::Verdict::kInvalidFrame: return "invalid frame";
    case linklib::Verdict::kBadCommand: return "bad command";
  }
  return "?";
}

// What one wait read: `count` reads of the script from read `first` on.
struct Wait {
  std::vector<uint8_t> seen;  // the bytes, up to a time-out
  bool timed_out = false;
  bool read_on_after_time_out = false;
  size_t syn_read = 0;
  uint32_t reads = 0;
};

inline void ReadWait(const std::vector<ReadRun>& runs, size_t first, size_t count, Wait& wait) {
  wait.seen.clear();
  wait.timed_out = false;
  wait.syn_read = 0;
  wait.reads = static_cast<uint32_t>(count);
  size_t skip = first, left = count;
  for (const ReadRun& run : runs) {
    if (left == 0) break;
    size_t times = run.times;
    const size_t skipped = skip < times ? skip : times;
    skip -= skipped;
    times -= skipped;
    if (times == 0) continue;
    const size_t take = times < left ? times : left;
    left -= take;
    if (run.step == linklib::ScriptedPort::kSilence) {
      wait.timed_out = true;
      if (left != 0) break;  // reads after a time-out: told below
      continue;
    }
    wait.seen.insert(wait.seen.end(), take, static_cast<uint8_t>(run.step));
    if (run.step == wire::kSyn) wait.syn_read += take;
  }
  wait.read_on_after_time_out = wait.timed_out && wait.seen.size() + 1 != count;
}

inline std::string DescribeWait(uint8_t seq, uint8_t code, const Wait& wait, const linklib::CheckedReply& reply) {
  std::string out = "SEQ " + HexOf(&seq, 1) + ", command " + HexOf(&code, 1) + "; bytes read (" +
                    std::to_string(wait.seen.size()) + (wait.timed_out ? ", then a time-out" : "") + "): " +
                    HexOf(wait.seen.data(), wait.seen.size() < 600 ? wait.seen.size() : 600);
  out += "\ngot " + std::string(VerdictName(reply.verdict)) + " after " + std::to_string(wait.reads) +
         " reads; dropped " + std::to_string(reply.dropped) + ", invalid " + std::to_string(reply.invalid) +
         ", NAK " + std::to_string(reply.naks) + ", noise " + std::to_string(reply.noise) + "; data " +
         HexOf(reply.data, reply.data_length);
  return out;
}

// The properties of one wait's verdict on what it read: it reads no further
// than its bounds and takes no pause but for SYN; it accepts only a whole
// valid frame echoing SEQ and the command code that ended the wait at its
// ETX; and when every valid frame it read is one, it accepts.
// `sleeps` from `first_sleep` on are the wait's pauses.
template <class Fail>
void CheckWait(uint8_t seq, uint8_t code, const Wait& wait, const std::vector<uint32_t>& sleeps, size_t first_sleep,
               const linklib::CheckedReply& reply, Fail fail) {
  if (wait.read_on_after_time_out) fail("read on after a time-out");
  if (wait.reads - wait.syn_read > linklib::kMaxCheckedWaitBytes + 1) fail("read past the wait's bound");
  const size_t pauses = sleeps.size() - first_sleep;
  if (pauses > wait.syn_read || pauses > static_cast<size_t>(wire::kMaxSynPerWait) + 1) fail("more pauses than SYN");
  for (size_t i = first_sleep; i < sleeps.size(); ++i) {
    if (sleeps[i] != wire::kSynPauseMs) fail("SYN pause of the wrong length");
  }

  const std::vector<uint8_t>& seen = wait.seen;
  if (reply.verdict == linklib::Verdict::kAccepted) {
    if (reply.data_length > wire::kMaxReplyData) fail("data longer than a reply holds");
    static std::vector<uint8_t> frame;
    frame.clear();
    AppendReply(seq, code, reply.data, reply.data_length, reply.status, frame);
    if (wait.timed_out || seen.size() < frame.size() ||
        !std::equal(frame.begin(), frame.end(), seen.end() - static_cast<std::ptrdiff_t>(frame.size()))) {
      fail("the accepted reply is not the valid frame, echoing SEQ and command, that ended the wait");
    }
    return;
  }

  if (reply.data_length != 0) fail("data on a reply not accepted");
  const bool busy = reply.verdict == linklib::Verdict::kBusy;
  if (busy && wait.syn_read <= static_cast<size_t>(wire::kMaxSynPerWait)) fail("busy before the 21st SYN");
  if (reply.verdict == linklib::Verdict::kNoReply && reply.naks + reply.dropped + reply.invalid + reply.noise != 0) {
    fail("no reply, though bytes came");
  }
  if (reply.verdict == linklib::Verdict::kNak && reply.naks == 0) fail("NAK without one");
  if (reply.verdict == linklib::Verdict::kOtherCommand && reply.dropped == 0) fail("another command's, none dropped");
  if (reply.verdict == linklib::Verdict::kInvalidFrame && reply.invalid + reply.noise == 0) {
    fail("an invalid frame, though none was given up");
  }

  // Every valid frame on the line echoes this command, and there is one:
  // stray bytes around it must not hide it.
  size_t ours = 0, others = 0;
  for (size_t at = 0; at < seen.size(); ++at) {
    size_t length = 0;
    if (!ValidFrameAt(seen, at, length)) continue;
    ++(seen[at + 2] == seq && seen[at + 3] == code ? ours : others);
  }
  if (!busy && ours != 0 && others == 0) fail("a valid reply to this command on the line, not accepted");
}

}  // namespace fuzz
