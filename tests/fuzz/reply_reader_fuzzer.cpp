// Fuzzes ReadReply with any byte stream split into any reads and time-outs
// (reply_script.h). It must stay inside its caller's 252- and 7-byte areas,
// leave both alone unless it accepts, end within the script plus one read,
// and agree with an independent model of the accept rule and the split.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exchange.h"
#include "fake_port.h"
#include "fuzz_check.h"
#include "reply_script.h"
#include "wire.h"

namespace {

constexpr int kSilence = linklib::ScriptedPort::kSilence;

struct ExpectedReply {
  size_t reads = 0;
  size_t pauses = 0;
  int32_t result = -1;
  std::vector<uint8_t> data;
  uint8_t status[wire::kStatusBytes] = {};
};

// The reader's rules restated in two steps, a run of equal reads at a time:
// first which reads the wait takes, then what the receive area holds at its
// end.
ExpectedReply Model(const fuzz::ReplyScript& script) {
  ExpectedReply want;

  // The wait ends at a time-out, at ETX, at the 21st SYN, when 255 bytes are
  // held, or when the per-wait byte limit is reached; past the script every
  // read is a time-out.
  // Kept from input to input: an allocation for each would cost as much as
  // the model.
  static std::vector<fuzz::ReadRun> received;
  received.clear();
  size_t syn = 0;
  size_t held = 0;
  bool ended = false;
  for (const fuzz::ReadRun& run : script.runs) {
    const size_t left = wire::kMaxBytesPerWait - want.reads;
    size_t take = std::min<size_t>(run.times, left);
    if (run.step == kSilence || run.step == wire::kEtx) {
      take = 1;
      ended = true;
    } else if (run.step == wire::kSyn) {
      take = std::min(take, static_cast<size_t>(wire::kMaxSynPerWait) + 1 - syn);
      syn += take;
      want.pauses += take;
      ended = syn == static_cast<size_t>(wire::kMaxSynPerWait) + 1;
    } else if (run.step == wire::kSoh) {
      held = 1;
    } else if (run.step != wire::kNak) {
      take = std::min(take, static_cast<size_t>(wire::kMaxStored) - held);
      held += take;
      ended = held == static_cast<size_t>(wire::kMaxStored);
    }
    want.reads += take;
    if (run.step != kSilence) received.push_back({run.step, static_cast<uint32_t>(take)});
    if (ended || want.reads == wire::kMaxBytesPerWait) break;
  }
  if (!ended && want.reads < wire::kMaxBytesPerWait) ++want.reads;  // the time-out after the script

  // Held: everything from the last SOH on (from the start when none came),
  // less the bytes that are acted on and never stored; never more than 255.
  const auto last_soh = std::find_if(received.rbegin(), received.rend(),
                                     [](const fuzz::ReadRun& run) { return run.step == wire::kSoh; });
  static std::vector<uint8_t> stored;
  stored.clear();
  auto from = received.begin();
  if (last_soh != received.rend()) {
    from = std::prev(last_soh.base()) + 1;
    stored.push_back(wire::kSoh);
  }
  for (auto run = from; run != received.end(); ++run) {
    if (run->step != wire::kNak && run->step != wire::kSyn && run->step != wire::kEtx) {
      stored.insert(stored.end(), run->times, static_cast<uint8_t>(run->step));
    }
  }

  const auto last_separator = std::find(stored.rbegin(), stored.rend(), wire::kSeparator);
  if (last_separator == stored.rend()) return want;
  const auto separator = static_cast<size_t>(std::prev(last_separator.base()) - stored.begin());
  if (stored.size() < static_cast<size_t>(wire::kMinAcceptedCount) ||
      separator < static_cast<size_t>(wire::kMinSeparatorIndex)) {
    return want;
  }

  want.result = 0;
  want.data.reserve(separator);
  for (size_t i = wire::kReplyDataIndex; i < separator; ++i) want.data.push_back(stored[i]);
  for (size_t i = 0; i < wire::kStatusBytes; ++i) {
    const size_t at = separator + 1 + i;
    want.status[i] = at < stored.size() ? stored[at] : 0;
  }
  return want;
}

std::string Describe(const fuzz::ReplyScript& script, const ExpectedReply& want, int32_t got,
                     const linklib::ScriptedPort& port) {
  std::string out = "script (" + std::to_string(script.reads) + " reads):";
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t shown = std::min<size_t>(script.runs.size(), 600);
  for (size_t i = 0; i < shown; ++i) {
    const fuzz::ReadRun& run = script.runs[i];
    out += ' ';
    if (run.step == kSilence) {
      out += "--";
    } else {
      out += kDigits[run.step >> 4];
      out += kDigits[run.step & 0x0F];
    }
    if (run.times != 1) out += "x" + std::to_string(run.times);
  }
  if (shown < script.runs.size()) out += " ...";
  out += "\nexpected result " + std::to_string(want.result) + " after " + std::to_string(want.reads) +
         " reads and " + std::to_string(want.pauses) + " pauses; data " + fuzz::HexOf(want.data) + "; status " +
         fuzz::HexOf(want.status, sizeof want.status);
  out += "\ngot result " + std::to_string(got) + " after " + std::to_string(port.read_calls) + " reads and " +
         std::to_string(port.sleeps.size()) + " pauses";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static fuzz::ReplyScript script;
  fuzz::DecodeScript(input, size, script);
  const ExpectedReply want = Model(script);

  fuzz::FencedArea data(wire::kMinReplyData);
  fuzz::FencedArea status(wire::kMinReplyStatus);
  linklib::ScriptedPort port = linklib::ScriptedPort::FromRuns(script.runs);
  const int32_t got = linklib::ReadReply(port, data.data(), status.data());
  const auto fail = [&](const char* what) { fuzz::Fail(what, Describe(script, want, got, port)); };

  if (port.read_calls > script.reads + 1) fail("read past the end of the script and its time-out");
  if (port.read_calls != want.reads) fail("the wait ended at another read");
  if (port.sleeps.size() != want.pauses) fail("a pause for every SYN taken");
  for (uint32_t pause : port.sleeps) {
    if (pause != wire::kSynPauseMs) fail("SYN pause of the wrong length");
  }
  if (!data.GuardsIntact()) fail("wrote outside ReplyData");
  if (!status.GuardsIntact()) fail("wrote outside ReplyStatus");
  if (got != want.result) fail("accept rule");

  if (got == 0) {
    const size_t n = want.data.size();
    for (size_t i = 0; i < n; ++i) {
      if (data.at(i) != want.data[i]) fail("ReplyData content");
    }
    if (data.at(n) != 0) fail("ReplyData ends with 0x00");
    if (!data.UntouchedFrom(n + 1)) fail("ReplyData written past its 0x00");
    for (size_t i = 0; i < wire::kStatusBytes; ++i) {
      if (status.at(i) != want.status[i]) fail("ReplyStatus content");
    }
    if (status.at(wire::kStatusBytes) != 0) fail("ReplyStatus ends with 0x00");
  } else {
    if (!data.UntouchedFrom(0)) fail("ReplyData written on a refused reply");
    if (!status.UntouchedFrom(0)) fail("ReplyStatus written on a refused reply");
  }

  // Without areas the wait is the same and nothing is written at all.
  linklib::ScriptedPort bare = linklib::ScriptedPort::FromRuns(script.runs);
  if (linklib::ReadReply(bare, nullptr, nullptr) != got || bare.read_calls != port.read_calls) {
    fail("null areas change the wait or its result");
  }
  return 0;
}
