// The frames on the line. The decoder splits the byte stream from the client
// into request frames, bad frames and stray bytes; pure logic, the caller
// supplies every byte with its time and asks for what a silence has ended, so
// it runs without a port. The other way, the bytes that answer one command,
// and what such bytes amount to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bytes.h"
#include "codec.h"

namespace sim {

struct RequestFrame {
  double t;       // when its ETX arrived
  uint8_t seq;
  Bytes command;  // CMD followed by DATA
  Bytes bytes;    // the whole frame, SOH through ETX
};

struct BadFrame {
  double t;
  std::string reason;
  Bytes bytes;  // from its SOH to where it was given up
};

struct StrayBytes {
  double t;
  Bytes bytes;  // received outside any frame
};

using DecodedItem = std::variant<RequestFrame, BadFrame, StrayBytes>;

class FrameDecoder {
 public:
  // A frame that falls silent for `gap_seconds` before its end is bad; stray
  // bytes are reported after the same silence or at the next SOH.
  explicit FrameDecoder(double gap_seconds) : gap_(gap_seconds) {}

  // Takes one byte received at `t`; appends what it completes to `out`.
  void Feed(uint8_t byte, double t, std::vector<DecodedItem>& out);

  // Ends, as of `now`, a frame or a run of stray bytes that the silence
  // since its last byte has ended.
  void Expire(double now, std::vector<DecodedItem>& out);

  // When Expire next has work, if ever.
  std::optional<double> Deadline() const;

 private:
  enum class State { kIdle, kFrame, kRunOn };

  void StartFrame(double t, std::vector<DecodedItem>& out);
  void FeedFrame(uint8_t byte, double t, std::vector<DecodedItem>& out);
  void FeedRunOn(uint8_t byte, double t, std::vector<DecodedItem>& out);
  void EmitBad(double t, std::string reason, std::vector<DecodedItem>& out);
  void EmitStray(double t, std::vector<DecodedItem>& out);
  std::string RunOnReason() const;

  double gap_;
  State state_ = State::kIdle;
  Bytes frame_;
  Bytes stray_;
  double last_t_ = 0;
  wire::DecodedRequest verdict_;  // the codec's word on frame_ as it stands
};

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
inline Answer ObservedAnswer(Bytes bytes, uint32_t delay_ms = 0) {
  std::string kind = ClassifyAnswer(bytes);
  return {std::move(bytes), std::move(kind), delay_ms};
}

// Whether the answer holds the start of a reply frame (an SOH), that is
// whether the printer took the command and answered it.
bool HoldsReply(const Bytes& bytes);

}  // namespace sim
