#include "checked_exchange.h"

#include "exchange.h"

namespace linklib {
namespace {

// LEN through the end-of-body byte, of a reply whose LEN byte is `len`.
constexpr uint32_t BodyOf(uint8_t len) { return static_cast<uint32_t>(len) - wire::kLenBase; }

bool LenCanBeAReply(uint8_t len) {
  return len >= wire::kLenBase && BodyOf(len) >= wire::kReplyLenWithoutData &&
         BodyOf(len) <= wire::kReplyLenWithoutData + wire::kMaxReplyData;
}

// SOH through ETX of a reply whose LEN byte is `len`.
constexpr uint32_t FrameLengthOf(uint8_t len) { return 1 + BodyOf(len) + wire::kCheckCharacters + 1; }
constexpr uint32_t kShortestReplyFrame = FrameLengthOf(wire::kLenBase + wire::kReplyLenWithoutData);
static_assert(FrameLengthOf(0xFF) == wire::kMaxReplyFrame, "the longest LEN fills the collector exactly");

// Collects frames from the byte stream: from an SOH, as many bytes as its
// LEN says. A candidate is given up when it proves invalid, when a whole
// valid frame already stands among its bytes after its SOH, or when the wait
// ends inside it; its bytes after the SOH are then taken again, before any
// new byte, so that a stray SOH (with a LEN byte, or what looks like the
// start of a frame, after it) cannot swallow the real reply.
class FrameCollector {
 public:
  enum class Step { kMore, kFrame, kGivenUp };

  bool Begun() const { return length_ != 0; }

  // Takes one byte (outside a frame, anything but SOH is noise); kFrame when
  // `frame()` holds a whole valid reply frame. After kFrame or kGivenUp the
  // caller clears the frame or gives it up before the next byte.
  Step Take(uint8_t byte, uint32_t& noise) {
    if (length_ == 0) {
      if (byte == wire::kSoh) {
        bytes_[length_++] = byte;
      } else {
        ++noise;
      }
      return Step::kMore;
    }
    bytes_[length_++] = byte;
    if (length_ == 2 && !LenCanBeAReply(byte)) return Step::kGivenUp;
    if (length_ > 2 && length_ == FrameLengthOf(bytes_[1])) {
      return IsValidReplyFrame(bytes_, length_) ? Step::kFrame : Step::kGivenUp;
    }
    // A later SOH and a LEN that fits: where the frame they begin would end.
    if (length_ > 2 && bytes_[length_ - 2] == wire::kSoh && LenCanBeAReply(byte)) {
      const uint32_t end = length_ - 2 + FrameLengthOf(byte);
      if (end <= wire::kMaxReplyFrame) later_ends_[end] = any_later_end_ = true;
    }
    return later_ends_[length_] && HoldsLaterFrame() ? Step::kGivenUp : Step::kMore;
  }

  const uint8_t* frame() const { return bytes_; }
  void Clear() {
    length_ = 0;
    if (!any_later_end_) return;
    for (bool& end : later_ends_) end = false;
    any_later_end_ = false;
  }

  // The next byte given back by a candidate, while one waits.
  bool TakeAgain(uint8_t& byte) {
    if (again_at_ == again_count_) return false;
    byte = again_[again_at_++];
    return true;
  }

  // Gives the begun candidate up: its bytes after the SOH come back first,
  // then those still waiting. They fit: a candidate begun among waiting
  // bytes holds only waiting bytes until they run out.
  void GiveUp() {
    uint8_t rest[wire::kMaxReplyFrame];
    uint32_t count = 0;
    for (uint32_t i = 1; i < length_; ++i) rest[count++] = bytes_[i];
    for (uint32_t i = again_at_; i < again_count_ && count < wire::kMaxReplyFrame; ++i) rest[count++] = again_[i];
    for (uint32_t i = 0; i < count; ++i) again_[i] = rest[i];
    again_count_ = count;
    again_at_ = 0;
    Clear();
  }

 private:
  // Whether a later SOH among the bytes begins a whole valid frame that
  // ends with the byte just taken.
  bool HoldsLaterFrame() const {
    for (uint32_t at = 1; at + kShortestReplyFrame <= length_; ++at) {
      if (bytes_[at] == wire::kSoh && LenCanBeAReply(bytes_[at + 1]) &&
          at + FrameLengthOf(bytes_[at + 1]) == length_ && IsValidReplyFrame(bytes_ + at, length_ - at)) {
        return true;
      }
    }
    return false;
  }

  uint8_t bytes_[wire::kMaxReplyFrame];
  uint32_t length_ = 0;
  // Lengths at which a frame begun at a later SOH would be whole: only
  // there is it worth looking for one.
  bool later_ends_[wire::kMaxReplyFrame + 1] = {};
  bool any_later_end_ = false;
  uint8_t again_[wire::kMaxReplyFrame];
  uint32_t again_count_ = 0, again_at_ = 0;
};

// The reason for a wait that ended without our reply.
Verdict Unanswered(const CheckedReply& reply, bool busy) {
  if (busy) return Verdict::kBusy;
  if (reply.naks != 0) return Verdict::kNak;
  if (reply.dropped != 0) return Verdict::kOtherCommand;
  if (reply.invalid != 0 || reply.noise != 0) return Verdict::kInvalidFrame;
  return Verdict::kNoReply;
}

}  // namespace

bool IsValidReplyFrame(const uint8_t* frame, uint32_t length) {
  if (length < 2 || frame[0] != wire::kSoh || !LenCanBeAReply(frame[1])) return false;
  const uint32_t body = BodyOf(frame[1]);
  if (length != 1 + body + wire::kCheckCharacters + 1 || frame[length - 1] != wire::kEtx) return false;
  // LEN SEQ CMD DATA... 0x04 S1..S6 0x05 within the body.
  const uint8_t* at = frame + 1;
  if (at[body - 1] != wire::kEndOfBody || at[body - 1 - wire::kStatusBytes - 1] != wire::kSeparator) return false;
  uint8_t check[wire::kCheckCharacters];
  wire::CheckCharacters(at, body, check);
  for (int i = 0; i < wire::kCheckCharacters; ++i) {
    if (at[body + static_cast<uint32_t>(i)] != check[i]) return false;
  }
  return true;
}

void ExchangeChecked(Port& port, int32_t sequence_number, const char* command, CheckedReply& reply) {
  reply = CheckedReply{};
  const auto seq = static_cast<uint8_t>(static_cast<uint32_t>(sequence_number) & 0xFFu);
  reply.verdict = Verdict::kBadCommand;
  wire::Frame frame;
  if (!FrameCommand(sequence_number, command, frame)) return;
  const auto code = static_cast<uint8_t>(command[0]);

  reply.frame_length = frame.length;
  reply.bytes_written = WriteAll(port, frame.bytes, frame.length);
  if (reply.bytes_written != frame.length) {
    reply.verdict = Verdict::kNotWritten;
    return;
  }

  FrameCollector collector;
  int syn_count = 0;
  uint32_t counted = 0;
  bool line_open = true;  // until a read brings nothing or the wait has read its most
  for (;;) {
    uint8_t byte = 0;
    const bool again = collector.TakeAgain(byte);
    if (!again) {
      if (line_open && counted < kMaxCheckedWaitBytes && port.ReadByte(byte)) {
        ++counted;
      } else {
        line_open = false;
        if (!collector.Begun()) break;
        // A frame begun and never ended is no reply either; what it holds
        // after its SOH is looked through once more.
        ++reply.invalid;
        collector.GiveUp();
        continue;
      }
    }
    // Between frames a busy printer sends SYN, and NAK for a frame it
    // could not take; inside a frame every byte is the frame's. A SYN taken
    // again was waited for already: it counts, but no pause is due.
    if (!collector.Begun() && byte == wire::kSyn) {
      if (!again) {
        --counted;
        port.Sleep(wire::kSynPauseMs);
      }
      if (++syn_count > wire::kMaxSynPerWait) {
        reply.verdict = Unanswered(reply, true);
        return;
      }
      continue;
    }
    if (!collector.Begun() && byte == wire::kNak) {
      ++reply.naks;
      continue;
    }
    switch (collector.Take(byte, reply.noise)) {
      case FrameCollector::Step::kMore:
        break;
      case FrameCollector::Step::kGivenUp:
        ++reply.invalid;
        collector.GiveUp();
        break;
      case FrameCollector::Step::kFrame: {
        const uint8_t* got = collector.frame();
        const uint32_t body = BodyOf(got[1]);
        if (got[2] != seq || got[3] != code) {
          // Left over from an earlier command: not this one's answer.
          ++reply.dropped;
          collector.Clear();
          break;
        }
        const uint32_t separator = 1 + body - 1 - wire::kStatusBytes - 1;
        reply.data_length = separator - wire::kReplyDataIndex;
        for (uint32_t i = 0; i < reply.data_length; ++i) reply.data[i] = got[wire::kReplyDataIndex + i];
        for (uint32_t i = 0; i < wire::kStatusBytes; ++i) reply.status[i] = got[separator + 1 + i];
        reply.verdict = Verdict::kAccepted;
        return;
      }
    }
  }
  reply.verdict = Unanswered(reply, false);
}

int32_t CheckedExchange::Send(Port& port, int32_t SequenceNumber, const char* command) {
  port.Discard();
  ExchangeChecked(port, SequenceNumber, command, reply_);
  return reply_.verdict == Verdict::kAccepted ? 0 : -1;
}

}  // namespace linklib
