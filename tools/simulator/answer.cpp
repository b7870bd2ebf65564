/*
 * Builds reply frames and names the kind of answer that received bytes make up. Classification
 * splits the bytes at the first SOH, weighs what stands before it, then rebuilds the frame through
 * ReplyFrame and compares. ObservedAnswer stores the outcome with the bytes and their delay.
 */
#include "answer.h"

#include <algorithm>
#include <utility>

#include "codec.h"

namespace sim {

Bytes ReplyFrame(uint8_t seq, uint8_t cmd, const Bytes& data, const StatusBytes& status) {
  Bytes frame(wire::kMaxReplyFrame);
  frame.resize(wire::BuildReplyFrame(seq, cmd, data.data(), static_cast<uint32_t>(data.size()), status.data(),
                                     frame.data()));
  return frame;
}

bool HoldsReply(const Bytes& bytes) {
  return std::find(bytes.begin(), bytes.end(), wire::kSoh) != bytes.end();
}

std::string ClassifyAnswer(const Bytes& bytes) {
  if (bytes.empty()) return "silent";
  const auto soh = std::find(bytes.begin(), bytes.end(), wire::kSoh);
  // The search ends at the SOH, so equal values inside the frame do not count.
  const bool syn = std::find(bytes.begin(), soh, wire::kSyn) != soh;
  const bool nak = std::find(bytes.begin(), soh, wire::kNak) != soh;
  const bool noise = std::any_of(bytes.begin(), soh, [](uint8_t b) { return b != wire::kSyn && b != wire::kNak; });
  if (soh == bytes.end()) {
    if (nak) return "nak";
    return syn && !noise ? "syn" : "raw";
  }
  const auto etx = std::find(soh, bytes.end(), wire::kEtx);
  if (etx == bytes.end()) return "truncate";
  const Bytes frame(soh, etx + 1);
  if (std::find(frame.begin(), frame.end(), wire::kSeparator) == frame.end()) return "nosep";
  // A well-formed reply is the one the codec builds from its own SEQ, CMD,
  // data and status bytes.
  constexpr size_t kShortest = wire::kReplyLenWithoutData + wire::kFrameOverheadOutsideLen;
  // The lower bound keeps the fixed indexes and the status position below inside the frame.
  if (frame.size() < kShortest || frame.size() > wire::kMaxReplyFrame) return "raw";
  const auto status = frame.end() - wire::kFrameTail - wire::kStatusBytes;
  StatusBytes status_bytes;
  std::copy(status, status + wire::kStatusBytes, status_bytes.begin());
  if (ReplyFrame(frame[2], frame[3], Bytes(frame.begin() + wire::kReplyDataIndex, status - 1), status_bytes) != frame) {
    return "raw";
  }
  // A NAK before a good reply gives garbage, a SYN alone before it gives syn.
  if (nak || noise) return "garbage";
  return syn ? "syn" : "reply";
}

Answer ObservedAnswer(Bytes bytes, uint32_t delay_ms) {
  Answer answer;
  answer.kind = ClassifyAnswer(bytes);
  // Moved only after classification, which still needs the bytes.
  answer.bytes = std::move(bytes);
  answer.delay_ms = delay_ms;
  return answer;
}

}  // namespace sim
