// Replay: a recorded session as the requests it expects and the answers it
// gives, and the check that each request of a live session is the recorded
// one byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "frame_decoder.h"
#include "record_file.h"

namespace sim {

struct RecordedExchange {
  struct Part {
    double after;  // seconds after the request's ETX
    Bytes bytes;
  };

  RequestFrame request;
  std::vector<Part> answer;  // what the printer sent until the next request

  Bytes AnswerBytes() const;
};

// The valid request frames of the recording's "in" bytes, each with the
// "out" bytes that followed it up to the next one. Bad frames and stray
// bytes of the recording are no requests; "out" bytes before the first
// request answer nothing and are left out.
std::vector<RecordedExchange> ExchangesOf(const Recording& recording, double gap_seconds);

struct ReplayVerdict {
  uint64_t request = 0;                        // counted from 1
  const RecordedExchange* recorded = nullptr;  // null beyond the recording
  bool matched = false;
  // The first byte of the frame that differs (or where the shorter one ends),
  // and the two bytes there; neither byte is given inside the password.
  std::optional<size_t> offset;
  std::optional<uint8_t> got;
  std::optional<uint8_t> expected;
  std::string reason;  // for people; the password never shows
};

class ReplayMatcher {
 public:
  explicit ReplayMatcher(std::vector<RecordedExchange> exchanges) : exchanges_(std::move(exchanges)) {}

  // Compares the next live request with the recording.
  ReplayVerdict Match(const RequestFrame& live);
  // Something the recording cannot hold came: a bad frame or stray bytes.
  void Unexpected() { ++mismatches_; }

  // Every recorded request came and matched, and nothing else came.
  bool AllMatched() const { return mismatches_ == 0 && received_ == exchanges_.size(); }
  size_t Recorded() const { return exchanges_.size(); }
  size_t Received() const { return received_; }
  size_t Mismatches() const { return mismatches_; }

 private:
  std::vector<RecordedExchange> exchanges_;
  size_t received_ = 0;
  size_t mismatches_ = 0;
};

}  // namespace sim
