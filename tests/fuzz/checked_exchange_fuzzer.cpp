// Fuzzes ExchangeChecked with any byte stream split into any reads and
// time-outs. The first input byte picks SEQ (0x20..0xFF), the second the
// command code; the rest is a reply script (reply_script.h) in which, beyond
// its own escapes, FE 90 n stands for a whole reply to this command and
// FE 91 n for one to the command before, each with n % 8 data bytes, so that
// mutations find stray bytes around real frames. The exchange must send the
// request frame, read no further than its bounds, and accept only a whole
// valid frame echoing SEQ and the command code that ended the wait at its
// ETX; and when every valid frame the line brought is one, it must accept.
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

namespace {

constexpr int kSilence = linklib::ScriptedPort::kSilence;
constexpr uint8_t kOurReplyOp = 0x90;
constexpr uint8_t kEarlierReplyOp = 0x91;
constexpr uint8_t kStatus[wire::kStatusBytes] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};

// The four check characters of `body`, summed here and not by the library.
void AppendCheck(const uint8_t* body, size_t length, std::vector<uint8_t>& out) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += body[i];
  out.push_back(static_cast<uint8_t>(0x30 + (sum >> 12)));
  out.push_back(static_cast<uint8_t>(0x30 + ((sum >> 8) & 0x0F)));
  out.push_back(static_cast<uint8_t>(0x30 + ((sum >> 4) & 0x0F)));
  out.push_back(static_cast<uint8_t>(0x30 + (sum & 0x0F)));
}

// SOH LEN SEQ CMD DATA 04 S1..S6 05 K3..K0 ETX.
void AppendReply(uint8_t seq, uint8_t code, const uint8_t* data, size_t data_length, const uint8_t* status,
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

// Whether `bytes[at..]` begins a whole valid reply frame; its length then in `length`.
bool ValidFrameAt(const std::vector<uint8_t>& bytes, size_t at, size_t& length) {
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

// The script's own encoding, with the two reply ops spelt out in it.
void ExpandReplies(const uint8_t* input, size_t size, uint8_t seq, uint8_t code, std::vector<uint8_t>& out) {
  static std::vector<uint8_t> frame;
  static const uint8_t kData[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
  out.clear();
  for (size_t i = 0; i < size;) {
    const uint8_t b = input[i++];
    out.push_back(b);
    if (b != fuzz::kEscape || i == size) continue;
    const uint8_t op = input[i++];
    if ((op == kOurReplyOp || op == kEarlierReplyOp) && i < size) {
      out.pop_back();
      frame.clear();
      const auto replied = static_cast<uint8_t>(op == kOurReplyOp ? seq : seq - 1);
      AppendReply(replied, code, kData, input[i++] % 8u, kStatus, frame);
      for (uint8_t f : frame) {
        out.push_back(f);
        if (f == fuzz::kEscape) out.push_back(f);
      }
      continue;
    }
    out.push_back(op);
    if (op >= fuzz::kFirstRunOp && op <= fuzz::kLastRunOp && i < size) out.push_back(input[i++]);
  }
}

const char* VerdictName(linklib::Verdict verdict) {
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

std::string Describe(uint8_t seq, uint8_t code, const std::vector<uint8_t>& seen, bool timed_out,
                     const linklib::CheckedReply& reply, const linklib::ScriptedPort& port) {
  std::string out = "SEQ " + fuzz::HexOf(&seq, 1) + ", command " + fuzz::HexOf(&code, 1) + "; bytes read (" +
                    std::to_string(seen.size()) + (timed_out ? ", then a time-out" : "") + "): " +
                    fuzz::HexOf(seen.data(), seen.size() < 600 ? seen.size() : 600);
  out += "\ngot " + std::string(VerdictName(reply.verdict)) + " after " + std::to_string(port.read_calls) +
         " reads, " + std::to_string(port.sleeps.size()) + " pauses; dropped " + std::to_string(reply.dropped) +
         ", invalid " + std::to_string(reply.invalid) + ", NAK " + std::to_string(reply.naks) + ", noise " +
         std::to_string(reply.noise) + "; data " + fuzz::HexOf(reply.data, reply.data_length);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  const auto seq = static_cast<uint8_t>(0x20 + input[0] % 0xE0);
  const auto code = static_cast<uint8_t>(0x21 + input[1] % 0x5E);
  static std::vector<uint8_t> expanded;
  ExpandReplies(input + 2, size - 2, seq, code, expanded);
  static fuzz::ReplyScript script;
  fuzz::DecodeScript(expanded.data(), expanded.size(), script);

  linklib::ScriptedPort port = linklib::ScriptedPort::FromRuns(script.runs);
  const char command[2] = {static_cast<char>(code), 0};
  static linklib::CheckedReply reply;
  linklib::ExchangeChecked(port, seq, command, reply);

  // What the wait read, in order, and whether a read brought nothing.
  static std::vector<uint8_t> seen;
  seen.clear();
  bool timed_out = false;
  size_t syn_read = 0;
  size_t left = port.read_calls;
  for (const fuzz::ReadRun& run : script.runs) {
    if (left == 0) break;
    const size_t take = run.times < left ? run.times : left;
    left -= take;
    if (run.step == kSilence) {
      timed_out = true;
      if (left != 0) break;  // reads after a time-out: caught below
      continue;
    }
    seen.insert(seen.end(), take, static_cast<uint8_t>(run.step));
    if (run.step == wire::kSyn) syn_read += take;
  }
  const auto fail = [&](const char* what) { fuzz::Fail(what, Describe(seq, code, seen, timed_out, reply, port)); };

  static std::vector<uint8_t> request;
  request.clear();
  request.push_back(0x01);
  request.push_back(0x24);
  request.push_back(seq);
  request.push_back(code);
  request.push_back(0x05);
  AppendCheck(request.data() + 1, 4, request);
  request.push_back(0x03);
  if (port.written != request) fail("the request frame sent");
  if (reply.frame_length != request.size() || reply.bytes_written != request.size()) fail("the request's length");

  if (port.read_calls > script.reads + 1) fail("read past the end of the script and its time-out");
  if (timed_out && seen.size() + 1 != port.read_calls) fail("read on after a time-out");
  if (port.read_calls - syn_read > linklib::kMaxCheckedWaitBytes + 1) fail("read past the wait's bound");
  if (port.sleeps.size() > syn_read || port.sleeps.size() > static_cast<size_t>(wire::kMaxSynPerWait) + 1) {
    fail("more pauses than SYN");
  }
  for (uint32_t pause : port.sleeps) {
    if (pause != wire::kSynPauseMs) fail("SYN pause of the wrong length");
  }

  if (reply.verdict == linklib::Verdict::kAccepted) {
    if (reply.data_length > wire::kMaxReplyData) fail("data longer than a reply holds");
    static std::vector<uint8_t> frame;
    frame.clear();
    AppendReply(seq, code, reply.data, reply.data_length, reply.status, frame);
    if (timed_out || seen.size() < frame.size() ||
        !std::equal(frame.begin(), frame.end(), seen.end() - static_cast<std::ptrdiff_t>(frame.size()))) {
      fail("the accepted reply is not the valid frame, echoing SEQ and command, that ended the wait");
    }
    return 0;
  }

  if (reply.data_length != 0) fail("data on a reply not accepted");
  const bool busy = reply.verdict == linklib::Verdict::kBusy;
  if (busy && syn_read <= static_cast<size_t>(wire::kMaxSynPerWait)) fail("busy before the 21st SYN");
  if (reply.verdict == linklib::Verdict::kNoReply &&
      reply.naks + reply.dropped + reply.invalid + reply.noise != 0) {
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
  return 0;
}
