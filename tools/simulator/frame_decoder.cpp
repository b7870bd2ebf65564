#include "frame_decoder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "wire.h"

namespace sim {
namespace {

// LEN counts LEN, SEQ, CMD, DATA and 0x05; the frame adds SOH, four check
// characters and ETX.
constexpr size_t kLenToFrame = wire::kLenBase - (1 + wire::kCheckCharacters + 1);
constexpr uint8_t kShortestLen = wire::kLenBase + 4;  // no DATA
constexpr size_t kShortestFrame = kShortestLen - kLenToFrame;
// The end-of-body byte, the check characters and ETX close a frame.
constexpr size_t kTail = wire::kCheckCharacters + 2;
// Stray bytes are reported at least in runs of this size.
constexpr size_t kMaxStrayRun = 256;

std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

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
  if (!stray_.empty()) EmitStray(t, out);
  state_ = State::kFrame;
  frame_.assign(1, wire::kSoh);
  last_t_ = t;
  expected_ = 0;
  short_len_ = false;
}

// LEN decides where the frame ends: SEQ and DATA may hold any byte, SOH and
// ETX included, so only the position LEN gives is trusted as the end.
void FrameDecoder::FeedFrame(uint8_t byte, double t, std::vector<DecodedItem>& out) {
  frame_.push_back(byte);
  last_t_ = t;
  const size_t size = frame_.size();
  if (size == 2) {
    if (byte == wire::kSoh) {
      // An SOH where LEN belongs: the first SOH started nothing.
      frame_.pop_back();
      EmitBad(t, "SOH followed by another SOH", out);
      StartFrame(t, out);
      return;
    }
    if (byte < kShortestLen) {
      short_len_ = true;
      state_ = State::kRunOn;
    } else {
      expected_ = byte - kLenToFrame;
    }
    return;
  }
  if (size == expected_) {
    if (byte != wire::kEtx) {
      found_ = byte;
      state_ = State::kRunOn;
      return;
    }
    const size_t end_of_body = size - kTail;
    if (frame_[end_of_body] != wire::kEndOfBody) {
      EmitBad(t, Format("no end-of-body byte 0x05 at position %zu (found 0x%02x)", end_of_body,
                        frame_[end_of_body]),
              out);
      return;
    }
    uint8_t check[wire::kCheckCharacters];
    wire::CheckCharacters(&frame_[1], static_cast<uint32_t>(end_of_body), check);
    const uint8_t* sent = &frame_[end_of_body + 1];
    if (!std::equal(check, check + wire::kCheckCharacters, sent)) {
      EmitBad(t,
              Format("check characters %02x %02x %02x %02x, expected %02x %02x %02x %02x", sent[0],
                     sent[1], sent[2], sent[3], check[0], check[1], check[2], check[3]),
              out);
      return;
    }
    RequestFrame frame{t, frame_[2], Bytes(frame_.begin() + 3, frame_.begin() + static_cast<long>(end_of_body)),
                       std::move(frame_)};
    frame_.clear();
    state_ = State::kIdle;
    out.emplace_back(std::move(frame));
    return;
  }
  // A sender that miscounted LEN still ends its frame with a tail whose check
  // characters fit: report it at once rather than wait for the silence.
  if (byte == wire::kEtx && EndsLikeFrame()) EmitBad(t, RunOnReason(), out);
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
    EmitBad(t, RunOnReason(), out);
  } else if (frame_.size() >= wire::kMaxFrame) {
    EmitBad(t, Format("frame overruns %d bytes without ETX", wire::kMaxFrame), out);
  }
}

bool FrameDecoder::EndsLikeFrame() const {
  const size_t size = frame_.size();
  if (size < kShortestFrame || frame_.back() != wire::kEtx) return false;
  const size_t end_of_body = size - kTail;
  if (frame_[end_of_body] != wire::kEndOfBody) return false;
  uint8_t check[wire::kCheckCharacters];
  wire::CheckCharacters(&frame_[1], static_cast<uint32_t>(end_of_body), check);
  return std::equal(check, check + wire::kCheckCharacters, &frame_[end_of_body + 1]);
}

std::string FrameDecoder::RunOnReason() const {
  const unsigned len = frame_.size() > 1 ? frame_[1] : 0;
  if (EndsLikeFrame()) {
    const size_t size = frame_.size();
    return Format("LEN 0x%02x does not match the frame of %zu bytes (LEN should be 0x%02zx)", len,
                  size, size + kLenToFrame);
  }
  if (short_len_) return Format("LEN 0x%02x is below 0x%02x, the shortest frame", len, kShortestLen);
  return Format("no ETX at position %zu where LEN 0x%02x puts it (found 0x%02x)", expected_ - 1, len,
                found_);
}

void FrameDecoder::Expire(double now, std::vector<DecodedItem>& out) {
  std::optional<double> deadline = Deadline();
  if (!deadline || now < *deadline) return;
  const int gap_ms = static_cast<int>(gap_ * 1000 + 0.5);
  switch (state_) {
    case State::kIdle:
      EmitStray(now, out);
      return;
    case State::kFrame:
      if (frame_.size() < 2) {
        EmitBad(now, Format("no LEN after SOH, then %d ms of silence", gap_ms), out);
      } else {
        EmitBad(now, Format("no ETX: %zu of %zu bytes, then %d ms of silence", frame_.size(), expected_, gap_ms),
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
