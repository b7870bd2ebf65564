/*
 * Turns a recording into request and answer pairs by running its client bytes through the frame
 * decoder, then holds live requests against them strictly by position: the n-th live request is
 * compared with the n-th recorded one. A mismatch still uses up its place, so one wrong request
 * does not shift the later comparisons. A verdict points into the matcher's own list and must not
 * outlive it.
 */
#include "replay.h"

#include <algorithm>

#include "command_text.h"
#include "wire.h"

namespace sim {
namespace {

// `offset` counts from the start of the frame, the password span from the start of the command.
// The first test keeps the subtraction from wrapping below zero.
bool InPassword(const RequestFrame& frame, size_t offset) {
  return offset >= wire::kCommandIndex && PasswordSpan(frame.command).Holds(offset - wire::kCommandIndex);
}

std::string Hex2(uint8_t byte) { return "0x" + ToHex(byte); }

}  // namespace

Bytes RecordedExchange::AnswerBytes() const {
  Bytes bytes;
  for (const Part& part : answer) bytes.insert(bytes.end(), part.bytes.begin(), part.bytes.end());
  return bytes;
}

std::vector<RecordedExchange> ExchangesOf(const Recording& recording, double gap_seconds) {
  std::vector<RecordedExchange> exchanges;
  FrameDecoder decoder(gap_seconds);
  std::vector<DecodedItem> items;
  for (const RecordedBurst& burst : recording.bursts) {
    decoder.Expire(burst.t, items);
    if (burst.direction == Direction::kIn) {
      for (uint8_t byte : burst.bytes) decoder.Feed(byte, burst.t, items);
    }
    for (DecodedItem& item : items) {
      if (auto* frame = std::get_if<RequestFrame>(&item)) exchanges.push_back({std::move(*frame), {}});
    }
    items.clear();
    if (burst.direction == Direction::kOut && !exchanges.empty()) {
      RecordedExchange& current = exchanges.back();
      // A burst at 2.35 s after a request that ended at 2.0 s is kept as 0.35; one stamped before
      // the request's end becomes 0, never a negative delay.
      current.answer.push_back({std::max(0.0, burst.t - current.request.t), burst.bytes});
    }
  }
  return exchanges;
}

ReplayVerdict ReplayMatcher::Match(const RequestFrame& live) {
  ReplayVerdict verdict;
  verdict.request = ++received_;
  const std::string which = "request " + std::to_string(verdict.request) + " (seq " + std::to_string(live.seq) +
                            ", \"" + ShowCommandText(live.command) + "\")";
  if (verdict.request > exchanges_.size()) {
    ++mismatches_;
    verdict.reason = which + " is beyond the recording, which holds " + std::to_string(exchanges_.size()) +
                     (exchanges_.size() == 1 ? " request" : " requests");
    return verdict;
  }
  verdict.recorded = &exchanges_[verdict.request - 1];
  const RequestFrame& recorded = verdict.recorded->request;
  const Bytes& got = live.bytes;
  const Bytes& expected = recorded.bytes;
  // Stops at the first difference or at the end of the shorter frame, so both iterators at their
  // ends means equal frames.
  const auto [got_end, expected_end] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (got_end == got.end() && expected_end == expected.end()) {
    verdict.matched = true;
    return verdict;
  }
  ++mismatches_;
  const size_t offset = static_cast<size_t>(got_end - got.begin());
  verdict.offset = offset;
  const std::string recorded_text = "; the recording has \"" + ShowCommandText(recorded.command) + "\"";
  // One frame is a prefix of the other. Returning here keeps the dereferences below off an end
  // iterator.
  if (got_end == got.end() || expected_end == expected.end()) {
    verdict.reason = which + " is " + std::to_string(got.size()) + " bytes long, the recorded request " +
                     std::to_string(expected.size()) + "; the first " + std::to_string(offset) + " are the same" +
                     recorded_text;
    return verdict;
  }
  // Both frames are tested, since the password may lie at different offsets in each.
  if (InPassword(live, offset) || InPassword(recorded, offset)) {
    verdict.reason = which + " differs from the recording at byte " + std::to_string(offset) +
                     " of the frame, in the operator password (not shown)";
    return verdict;
  }
  verdict.got = *got_end;
  verdict.expected = *expected_end;
  verdict.reason = which + " differs from the recording at byte " + std::to_string(offset) +
                   " of the frame: " + Hex2(*got_end) + ", the recording has " + Hex2(*expected_end) + recorded_text;
  return verdict;
}

}  // namespace sim
