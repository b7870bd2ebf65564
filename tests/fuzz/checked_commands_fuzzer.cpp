// Fuzzes the checked exchange as the print service makes it: several
// commands in a row on one port, each through receipt::PortLink and
// linklib::CheckedExchange, which drops what waits unread before each
// command. The first input byte picks how many commands (2 to 4), the
// second the first SEQ (0x20..0xFF; each next command the next SEQ), the
// next four their command codes; the rest is one reply script
// (reply_script.h) for the whole run, in which FE 9k n stands for a whole
// reply to command k (0 to 3) with n % 8 data bytes, so that replies come
// early, late, split by time-outs and run together. A discard reads up to
// the next time-out, as a real one takes what waits and no more. Every
// command's wait is held to the properties of checked_reply.h over the bytes
// it read itself; each request frame goes out whole after its discard; the
// port is opened once and closed once.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "checked_exchange.h"
#include "checked_reply.h"
#include "fake_port.h"
#include "fuzz_check.h"
#include "port_link.h"
#include "receipt_call.h"
#include "reply_script.h"

namespace {

constexpr size_t kMostCommands = 4;
constexpr size_t kHead = 2 + kMostCommands;

// The one scripted port of the run.
class ScriptedPorts final : public linklib::PortOpener {
 public:
  explicit ScriptedPorts(linklib::ScriptedPort& port) : port_(port) {}
  linklib::Port* Open(int32_t) override {
    ++opened;
    return &port_;
  }
  bool Close(linklib::Port& port) override {
    ++closed;
    return &port == &port_;
  }
  int opened = 0, closed = 0;

 private:
  linklib::ScriptedPort& port_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < kHead) return 0;
  const size_t count = 2 + input[0] % (kMostCommands - 1);
  uint8_t seqs[kMostCommands], codes[kMostCommands];
  for (size_t k = 0; k < kMostCommands; ++k) {
    seqs[k] = static_cast<uint8_t>(0x20 + (input[1] + k) % 0xE0);
    codes[k] = static_cast<uint8_t>(0x21 + input[2 + k] % 0x5E);
  }
  static std::vector<uint8_t> expanded;
  fuzz::ExpandReplies(
      input + kHead, size - kHead,
      [&](uint8_t op, uint8_t& seq, uint8_t& code) {
        const size_t k = op - fuzz::kFirstReplyOp;
        if (k >= kMostCommands) return false;
        seq = seqs[k];
        code = codes[k];
        return true;
      },
      expanded);
  static fuzz::ReplyScript script;
  fuzz::DecodeScript(expanded.data(), expanded.size(), script);

  linklib::ScriptedPort port = linklib::ScriptedPort::FromRuns(script.runs);
  ScriptedPorts ports(port);
  linklib::CheckedExchange exchange;
  receipt::PortLink link(ports, exchange);

  static fuzz::Wait wait;
  static std::vector<uint8_t> request;
  request.clear();
  const int32_t handle = link.Open(1);
  if (handle == 0) fuzz::Fail("the port did not open", "");
  for (size_t k = 0; k < count; ++k) {
    const uint32_t discards = port.discards;
    const size_t sleeps = port.sleeps.size();
    const char command[2] = {static_cast<char>(codes[k]), 0};
    const receipt::CallLink::Result sent = link.Send(handle, seqs[k], command);
    const linklib::CheckedReply& reply = exchange.reply();

    fuzz::ReadWait(script.runs, port.reads_after_discard, port.read_calls - port.reads_after_discard, wait);
    const auto fail = [&](const char* what) {
      fuzz::Fail(what, "command " + std::to_string(k) + " of " + std::to_string(count) + ": " +
                           fuzz::DescribeWait(seqs[k], codes[k], wait, reply));
    };
    if (port.discards != discards + 1) fail("no discard before the command");
    if (port.write_passes_taken() != k + 1) fail("the request frame not sent in one pass after the discard");
    fuzz::AppendRequest(seqs[k], codes[k], request);
    if (port.written != request) fail("the request frames sent");
    if (sent.result != (reply.verdict == linklib::Verdict::kAccepted ? 0 : -1)) fail("the result of the verdict");
    if (port.read_calls > script.reads + 2 * count) fail("read past the end of the script, once a discard and a wait");
    fuzz::CheckWait(seqs[k], codes[k], wait, port.sleeps, sleeps, reply, fail);
  }
  if (link.Close(handle) != 1 || ports.opened != 1 || ports.closed != 1) {
    fuzz::Fail("the port not opened and closed once", "");
  }
  return 0;
}
