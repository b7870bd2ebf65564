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

// Collects frames from the byte stream: from an SOH, as many bytes as its
// LEN says. A frame that proves invalid gives back its bytes after the SOH,
// which may hold the start of a real one.
class FrameCollector {
 public:
  enum class Step { kMore, kFrame, kInvalid };

  // Takes one byte; kFrame when `frame()` holds a whole valid reply frame.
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
    if (length_ == 2 && !LenCanBeAReply(byte)) return Step::kInvalid;
    if (length_ > 2 && length_ == 1 + BodyOf(bytes_[1]) + wire::kCheckCharacters + 1) {
      return IsValidReplyFrame(bytes_, length_) ? Step::kFrame : Step::kInvalid;
    }
    return Step::kMore;
  }

  const uint8_t* frame() const { return bytes_; }
  uint32_t length() const { return length_; }
  void Clear() { length_ = 0; }

  // The bytes after a refused SOH, to be taken again.
  uint32_t TakeBack(uint8_t (&out)[wire::kMaxReplyFrame]) {
    const uint32_t count = length_ - 1;
    for (uint32_t i = 0; i < count; ++i) out[i] = bytes_[i + 1];
    length_ = 0;
    return count;
  }

 private:
  uint8_t bytes_[wire::kMaxReplyFrame];
  uint32_t length_ = 0;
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
  Frame frame;
  if (!FrameCommand(sequence_number, command, frame)) return;
  const auto code = static_cast<uint8_t>(command[0]);

  reply.frame_length = frame.length;
  reply.bytes_written = WriteAll(port, frame.bytes, frame.length);
  if (reply.bytes_written != frame.length) {
    reply.verdict = Verdict::kNotWritten;
    return;
  }

  FrameCollector collector;
  uint8_t again[wire::kMaxReplyFrame];
  uint32_t again_count = 0, again_at = 0;
  int syn_count = 0;
  uint32_t counted = 0;
  while (counted < kMaxCheckedWaitBytes) {
    uint8_t byte = 0;
    if (again_at < again_count) {
      byte = again[again_at++];
    } else {
      if (!port.ReadByte(byte)) break;
      ++counted;
      // Between frames a busy printer sends SYN, and NAK for a frame it
      // could not take; inside a frame every byte is the frame's.
      if (collector.length() == 0 && byte == wire::kSyn) {
        --counted;
        port.Sleep(wire::kSynPauseMs);
        if (++syn_count > wire::kMaxSynPerWait) {
          reply.verdict = Unanswered(reply, true);
          return;
        }
        continue;
      }
      if (collector.length() == 0 && byte == wire::kNak) {
        ++reply.naks;
        continue;
      }
    }
    switch (collector.Take(byte, reply.noise)) {
      case FrameCollector::Step::kMore:
        break;
      case FrameCollector::Step::kInvalid: {
        ++reply.invalid;
        // Taken again from after the SOH, before the bytes still queued.
        uint8_t rest[wire::kMaxReplyFrame];
        uint32_t count = collector.TakeBack(rest);
        for (uint32_t i = again_at; i < again_count && count < wire::kMaxReplyFrame; ++i) rest[count++] = again[i];
        for (uint32_t i = 0; i < count; ++i) again[i] = rest[i];
        again_count = count;
        again_at = 0;
        break;
      }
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
  // A frame begun and never ended is no reply either.
  if (collector.length() != 0) ++reply.invalid;
  reply.verdict = Unanswered(reply, false);
}

}  // namespace linklib
