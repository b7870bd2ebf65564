/*
 * Splits the incoming request bytes into valid requests, bad frames and runs of stray bytes,
 * appended to `out` in order. Feed takes one byte at a time through three states: idle, inside a
 * frame, and running on after LEN has proved wrong. Silence ends an item too, but Feed does not
 * check for it: the caller must call Expire once Deadline has passed. The bytes held, the time of
 * the last one and the codec's last verdict are shared by all these steps.
 */
#include "frame_decoder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "codec.h"

namespace sim {
namespace {

// Stray bytes are reported at least in runs of this size.
constexpr size_t kMaxStrayRun = 256;

// The result is cut at 159 characters. The values go through C varargs, so each must fit its
// conversion, and a std::string cannot be passed.
std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

uint32_t SizeOf(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

}  // namespace

void FrameDecoder::Feed(uint8_t byte, double t, std::vector<DecodedItem>& out) {
  switch (state_) {
    case State::kIdle:
      if (byte == wire::kSoh) {
        StartFrame(t, out);
      } else {
        stray_.push_back(byte);
        last_t_ = t;
        // A steady stream of noise never falls silent, so the 256th byte sends the run out and
        // keeps stray_ bounded.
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
  // Waiting stray bytes go out first, so that `out` keeps the order of arrival.
  if (!stray_.empty()) EmitStray(t, out);
  state_ = State::kFrame;
  frame_.assign(1, wire::kSoh);
  last_t_ = t;
  // Clears the last frame's verdict, which Expire and RunOnReason would otherwise quote for this
  // one.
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
    // The second SOH was taken off, so the bad frame holds only the first. StartFrame then puts
    // the second at the head of a new frame.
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
      // The bytes are kept rather than reported now, so that one damaged frame gives one item and
      // not a bad frame followed by strays.
      state_ = State::kRunOn;
      return;
    case wire::RequestProblem::kNoEndOfBody:
      EmitBad(t, Format("no end-of-body byte 0x05 at position %u (found 0x%02x)", verdict_.position, verdict_.found),
              out);
      return;
    case wire::RequestProblem::kCheckMismatch: {
      const uint8_t* sent = verdict_.sent;
      const uint8_t* check = verdict_.expected;
      EmitBad(t,
              Format("check characters %02x %02x %02x %02x, expected %02x %02x %02x %02x", sent[0], sent[1], sent[2],
                     sent[3], check[0], check[1], check[2], check[3]),
              out);
      return;
    }
    case wire::RequestProblem::kNone: {
      // The command is copied out before frame_ is moved away, so each item owns its bytes.
      RequestFrame frame{t, verdict_.seq, Bytes(verdict_.command, verdict_.command + verdict_.command_length), {}};
      frame.bytes = std::move(frame_);
      frame_.clear();
      state_ = State::kIdle;
      out.emplace_back(std::move(frame));
      return;
    }
  }
}

// Only here does an SOH start a new frame; past the LEN position in kFrame it is ordinary content.
// The lost frame gets the time of its own last byte, not that of the SOH that ended it.
void FrameDecoder::FeedRunOn(uint8_t byte, double t, std::vector<DecodedItem>& out) {
  if (byte == wire::kSoh) {
    // The frame is lost already; an SOH most likely starts the next one.
    EmitBad(last_t_, RunOnReason(), out);
    StartFrame(t, out);
    return;
  }
  frame_.push_back(byte);
  last_t_ = t;
  // Any ETX ends the run, whether or not the check characters fit; RunOnReason tells the two cases
  // apart. Without one, the size limit below stops the growth.
  if (byte == wire::kEtx) {
    EmitBad(t, RunOnReason(), out);
  } else if (frame_.size() >= wire::kMaxFrame) {
    EmitBad(t, Format("frame overruns %d bytes without ETX", wire::kMaxFrame), out);
  }
}

// The tail is tested first: if its check characters fit, LEN is the byte at fault and the fitting
// value can be named. Otherwise the text uses verdict_, which FeedRunOn does not renew, so
// position and found byte still describe the place where LEN pointed.
std::string FrameDecoder::RunOnReason() const {
  const unsigned len = frame_.size() > 1 ? frame_[1] : 0;
  const uint32_t size = SizeOf(frame_);
  if (wire::EndsLikeRequest(frame_.data(), size)) {
    return Format("LEN 0x%02x does not match the frame of %u bytes (LEN should be 0x%02x)", len, size,
                  size - wire::kFrameOverheadOutsideLen + wire::kLenBase);
  }
  if (verdict_.problem == wire::RequestProblem::kLenBelowShortest) {
    return Format("LEN 0x%02x is below 0x%02x, the shortest frame", len, wire::kShortestRequestLen);
  }
  return Format("no ETX at position %u where LEN 0x%02x puts it (found 0x%02x)", verdict_.position, len,
                verdict_.found);
}

void FrameDecoder::Expire(double now, std::vector<DecodedItem>& out) {
  std::optional<double> deadline = Deadline();
  if (!deadline || now < *deadline) return;
  // Adding 0.5 rounds to the nearest millisecond, as the cast alone would cut 29.9 to 29.
  const int gap_ms = static_cast<int>(gap_ * 1000 + 0.5);
  switch (state_) {
    case State::kIdle:
      EmitStray(now, out);
      return;
    case State::kFrame:
      // With SOH alone nothing has been decoded yet, so verdict_.length has no meaning here.
      if (frame_.size() < 2) {
        EmitBad(now, Format("no LEN after SOH, then %d ms of silence", gap_ms), out);
      } else {
        EmitBad(now, Format("no ETX: %zu of %u bytes, then %d ms of silence", frame_.size(), verdict_.length, gap_ms),
                out);
      }
      return;
    case State::kRunOn:
      EmitBad(now, RunOnReason() + Format(", then %d ms of silence", gap_ms), out);
      return;
  }
}

std::optional<double> FrameDecoder::Deadline() const {
  if (state_ == State::kIdle && stray_.empty()) return std::nullopt;
  return last_t_ + gap_;
}

// Leaves the decoder idle, so a caller that goes on with the next frame must call StartFrame
// afterwards.
void FrameDecoder::EmitBad(double t, std::string reason, std::vector<DecodedItem>& out) {
  out.emplace_back(BadFrame{t, std::move(reason), std::move(frame_)});
  frame_.clear();
  state_ = State::kIdle;
}

void FrameDecoder::EmitStray(double t, std::vector<DecodedItem>& out) {
  out.emplace_back(StrayBytes{t, std::move(stray_)});
  stray_.clear();
}

}  // namespace sim
