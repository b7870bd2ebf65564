/*
 * Handles both directions of the line: it cuts request bytes into frames, bad frames and strays,
 * and it builds replies and names the kind of an answer. FrameDecoder gathers bytes through Feed
 * and asks the codec for a verdict after each one inside a frame; its owner must also call Expire,
 * because Feed ignores gaps in time. ClassifyAnswer judges a reply by building it again with
 * ReplyFrame and comparing the two.
 */
#include "frames.h"

#include <algorithm>
#include <string>
#include <utility>

#include "codec.h"

namespace sim {
namespace {

// Stray bytes are reported at least in runs of this size.
constexpr size_t kMaxStrayRun = 256;

// The LEN that the longest run-on frame should have had still fits a byte.
static_assert(wire::kMaxFrame - wire::kFrameOverheadOutsideLen + wire::kLenBase <= 0xFF);

uint32_t SizeOf(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

}  // namespace

// A single byte can append two items, as when an SOH ends a run-on frame or a second SOH follows
// the first, so callers must go through all of `out`.
void FrameDecoder::Feed(uint8_t byte, double t, std::vector<DecodedItem>& out) {
  switch (state_) {
    case State::kIdle:
      if (byte == wire::kSoh) {
        StartFrame(t, out);
      } else {
        stray_.push_back(byte);
        last_t_ = t;
        if (stray_.size() >= kMaxStrayRun) EmitStray(t, out);
      }
      return;
    case State::kFrame:
      FeedFrame(byte, t, out);
      return;
    case State::kRunOn:
      FeedRunOn(byte, t, out);
      return;
  }
}

void FrameDecoder::StartFrame(double t, std::vector<DecodedItem>& out) {
  // A run of strays ends where a frame begins, and is reported ahead of it.
  if (!stray_.empty()) EmitStray(t, out);
  state_ = State::kFrame;
  frame_.assign(1, wire::kSoh);
  last_t_ = t;
  verdict_ = {};
}

// The codec decides, by LEN alone, whether the bytes so far are a frame;
// this side only keeps them and says what silence or the next SOH ended.
void FrameDecoder::FeedFrame(uint8_t byte, double t, std::vector<DecodedItem>& out) {
  frame_.push_back(byte);
  last_t_ = t;
  if (frame_.size() == 2 && byte == wire::kSoh) {
    // An SOH where LEN belongs: the first SOH started nothing.
    frame_.pop_back();
    // For 01 01 the bad frame holds one 01, and the other opens the new frame. EmitBad must come
    // before StartFrame, which overwrites frame_.
    EmitBad(t, "SOH followed by another SOH", out);
    StartFrame(t, out);
    return;
  }
  verdict_ = wire::DecodeRequest(frame_.data(), SizeOf(frame_));
  switch (verdict_.problem) {
    case wire::RequestProblem::kIncomplete:
    case wire::RequestProblem::kNoSoh:
      // A sender that miscounted LEN still ends its frame with a tail whose
      // check characters fit: report it at once rather than wait for silence.
      if (byte == wire::kEtx && wire::EndsLikeRequest(frame_.data(), SizeOf(frame_))) EmitBad(t, RunOnReason(), out);
      return;
    case wire::RequestProblem::kLenBelowShortest:
    case wire::RequestProblem::kNoEtx:
      // From here LEN no longer tells where the frame ends. The bytes are gathered until an ETX,
      // an SOH, the size limit or silence.
      state_ = State::kRunOn;
      return;
    case wire::RequestProblem::kNoEndOfBody:
      EmitBad(t,
              "no end-of-body byte 0x05 at position " + std::to_string(verdict_.position) + " (found " +
                  ByteName(verdict_.found) + ")",
              out);
      return;
    case wire::RequestProblem::kCheckMismatch:
      EmitBad(t,
              "check characters " + hex_text::FormatSpacedHexBytes(verdict_.sent, wire::kCheckCharacters) +
                  ", expected " + hex_text::FormatSpacedHexBytes(verdict_.expected, wire::kCheckCharacters),
              out);
      return;
    case wire::RequestProblem::kNone: {
      RequestFrame frame{t, verdict_.seq, Bytes(verdict_.command, verdict_.command + verdict_.command_length), {}};
      frame.bytes = std::move(frame_);
      // A moved-from vector has no promised content, so it is cleared before the next frame uses
      // it.
      frame_.clear();
      state_ = State::kIdle;
      out.emplace_back(std::move(frame));
      return;
    }
  }
}

void FrameDecoder::FeedRunOn(uint8_t byte, double t, std::vector<DecodedItem>& out) {
  if (byte == wire::kSoh) {
    // The frame is lost already; an SOH most likely starts the next one.
    EmitBad(last_t_, RunOnReason(), out);
    StartFrame(t, out);
    return;
  }
  frame_.push_back(byte);
  last_t_ = t;
  if (byte == wire::kEtx) {
    // The ETX is already in frame_, so RunOnReason can test the complete tail.
    EmitBad(t, RunOnReason(), out);
  } else if (frame_.size() >= wire::kMaxFrame) {
    EmitBad(t, "frame overruns " + std::to_string(wire::kMaxFrame) + " bytes without ETX", out);
  }
}

// Call it before EmitBad takes frame_ away, as its callers do by passing the result as an
// argument. Three cases are tried in order: a tail that fits although LEN does not, a LEN too
// small for any frame, and a missing ETX where LEN puts it.
std::string FrameDecoder::RunOnReason() const {
  const std::string len = ByteName(frame_.size() > 1 ? frame_[1] : 0);
  const uint32_t size = SizeOf(frame_);
  if (wire::EndsLikeRequest(frame_.data(), size)) {
    // The LEN that a frame of this size should carry: the bytes outside its count come off and the
    // base is added. The assertion at the top keeps the cast from losing bits.
    const auto fitting = static_cast<uint8_t>(size - wire::kFrameOverheadOutsideLen + wire::kLenBase);
    return "LEN " + len + " does not match the frame of " + std::to_string(size) + " bytes (LEN should be " +
           ByteName(fitting) + ")";
  }
  if (verdict_.problem == wire::RequestProblem::kLenBelowShortest) {
    return "LEN " + len + " is below " + ByteName(wire::kShortestRequestLen) + ", the shortest frame";
  }
  return "no ETX at position " + std::to_string(verdict_.position) + " where LEN " + len + " puts it (found " +
         ByteName(verdict_.found) + ")";
}

void FrameDecoder::Expire(double now, std::vector<DecodedItem>& out) {
  std::optional<double> deadline = Deadline();
  if (!deadline || now < *deadline) return;
  // The gap is kept in seconds: 0.0299 gives 29.9, and the added 0.5 makes it 30 instead of 29.
  const std::string silence = ", then " + std::to_string(static_cast<int>(gap_ * 1000 + 0.5)) + " ms of silence";
  switch (state_) {
    case State::kIdle:
      EmitStray(now, out);
      return;
    case State::kFrame:
      // A lone SOH was never given to the codec, so there is no expected length to quote.
      if (frame_.size() < 2) {
        EmitBad(now, "no LEN after SOH" + silence, out);
      } else {
        EmitBad(now,
                "no ETX: " + std::to_string(frame_.size()) + " of " + std::to_string(verdict_.length) + " bytes" +
                    silence,
                out);
      }
      return;
    case State::kRunOn:
      EmitBad(now, RunOnReason() + silence, out);
      return;
  }
}

// The owner can sleep until this time. It counts from the last byte, not the first, so a slow
// sender is not cut off while its bytes keep coming.
std::optional<double> FrameDecoder::Deadline() const {
  if (state_ == State::kIdle && stray_.empty()) return std::nullopt;
  return last_t_ + gap_;
}

void FrameDecoder::EmitBad(double t, std::string reason, std::vector<DecodedItem>& out) {
  out.emplace_back(BadFrame{t, std::move(reason), std::move(frame_)});
  frame_.clear();
  state_ = State::kIdle;
}

// The item carries the time of the report, not of the first stray byte. The state stays as it is.
void FrameDecoder::EmitStray(double t, std::vector<DecodedItem>& out) {
  out.emplace_back(StrayBytes{t, std::move(stray_)});
  stray_.clear();
}

Bytes ReplyFrame(uint8_t seq, uint8_t cmd, const Bytes& data, const StatusBytes& status) {
  // The codec writes into a buffer of the largest reply size, and the vector is then cut to the
  // length it returns. The data must therefore be short enough for a reply of that size.
  Bytes frame(wire::kMaxReplyFrame);
  frame.resize(wire::BuildReplyFrame(seq, cmd, data.data(), static_cast<uint32_t>(data.size()), status.data(),
                                     frame.data()));
  return frame;
}

// An SOH is enough; a reply that is cut short or damaged counts as well.
bool HoldsReply(const Bytes& bytes) {
  return std::find(bytes.begin(), bytes.end(), wire::kSoh) != bytes.end();
}

std::string ClassifyAnswer(const Bytes& bytes) {
  if (bytes.empty()) return "silent";
  const auto soh = std::find(bytes.begin(), bytes.end(), wire::kSoh);
  // Only the bytes before the SOH are searched, so a SYN or NAK value inside the frame does not
  // count. Without an SOH the range is the whole answer.
  const bool syn = std::find(bytes.begin(), soh, wire::kSyn) != soh;
  const bool nak = std::find(bytes.begin(), soh, wire::kNak) != soh;
  const bool noise = std::any_of(bytes.begin(), soh, [](uint8_t b) { return b != wire::kSyn && b != wire::kNak; });
  if (soh == bytes.end()) {
    // NAK outranks the rest: 16 15 is "nak", 16 16 is "syn" and 16 41 is "raw".
    if (nak) return "nak";
    return syn && !noise ? "syn" : "raw";
  }
  const auto etx = std::find(soh, bytes.end(), wire::kEtx);
  if (etx == bytes.end()) return "truncate";
  // Ends at the first ETX; whatever follows it has no effect on the result.
  const Bytes frame(soh, etx + 1);
  if (std::find(frame.begin(), frame.end(), wire::kSeparator) == frame.end()) return "nosep";
  // A well-formed reply is the one the codec builds from its own SEQ, CMD,
  // data and status bytes.
  constexpr size_t kShortest = wire::kReplyLenWithoutData + wire::kFrameOverheadOutsideLen;
  // Must come before the index arithmetic below, which would leave a shorter frame, and before
  // ReplyFrame, whose buffer has the largest reply size.
  if (frame.size() < kShortest || frame.size() > wire::kMaxReplyFrame) return "raw";
  // Found from the end, because the data before it varies in length.
  const auto status = frame.end() - wire::kFrameTail - wire::kStatusBytes;
  StatusBytes status_bytes;
  std::copy(status, status + wire::kStatusBytes, status_bytes.begin());
  // The byte just before the status bytes is left out of the data, as the codec puts its own
  // there. One comparison then covers the length, separator and check characters together.
  if (ReplyFrame(frame[2], frame[3], Bytes(frame.begin() + wire::kReplyDataIndex, status - 1), status_bytes) != frame) {
    return "raw";
  }
  // Reached only with a well-formed frame. A NAK or noise ahead of it gives "garbage" even among
  // SYNs; SYNs alone give "syn", the same name as for SYNs without a reply.
  if (nak || noise) return "garbage";
  return syn ? "syn" : "reply";
}

}  // namespace sim
