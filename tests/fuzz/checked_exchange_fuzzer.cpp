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

#include <vector>

#include "checked_exchange.h"
#include "checked_reply.h"
#include "fake_port.h"
#include "fuzz_check.h"
#include "reply_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  const auto seq = static_cast<uint8_t>(0x20 + input[0] % 0xE0);
  const auto code = static_cast<uint8_t>(0x21 + input[1] % 0x5E);
  static std::vector<uint8_t> expanded;
  fuzz::ExpandReplies(
      input + 2, size - 2,
      [seq, code](uint8_t op, uint8_t& replied_seq, uint8_t& replied_code) {
        if (op != fuzz::kFirstReplyOp && op != fuzz::kFirstReplyOp + 1) return false;
        replied_seq = static_cast<uint8_t>(op == fuzz::kFirstReplyOp ? seq : seq - 1);
        replied_code = code;
        return true;
      },
      expanded);
  static fuzz::ReplyScript script;
  fuzz::DecodeScript(expanded.data(), expanded.size(), script);

  linklib::ScriptedPort port = linklib::ScriptedPort::FromRuns(script.runs);
  const char command[2] = {static_cast<char>(code), 0};
  static linklib::CheckedReply reply;
  linklib::ExchangeChecked(port, seq, command, reply);

  static fuzz::Wait wait;
  fuzz::ReadWait(script.runs, 0, port.read_calls, wait);
  const auto fail = [&](const char* what) { fuzz::Fail(what, fuzz::DescribeWait(seq, code, wait, reply)); };

  static std::vector<uint8_t> request;
  request.clear();
  fuzz::AppendRequest(seq, code, request);
  if (port.written != request) fail("the request frame sent");
  if (reply.frame_length != request.size() || reply.bytes_written != request.size()) fail("the request's length");
  if (port.read_calls > script.reads + 1) fail("read past the end of the script and its time-out");
  fuzz::CheckWait(seq, code, wait, port.sleeps, 0, reply, fail);
  return 0;
}
