// The record file: every byte that crossed the line, in both directions,
// with its time, one JSON object a line. The first line names the format:
//   {"format":"kelvora-sim-record","version":1,"mode":"simulate","start":"2024-05-01T09:30:00.125Z"}
// and each later line is one burst, bytes that one read or one write moved:
//   {"t":0.012345,"dir":"in","hex":"01242538053030383603"}
// "t" is seconds since the start, "in" is from the POS side to the printer,
// "out" from the printer to the POS side; hex is lowercase. A replay answers
// from such a file: a recorded session as the requests it expects and the
// answers it gives, and the check that each request of a live session is the
// recorded one byte for byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "frames.h"

namespace sim {

enum class Direction { kIn, kOut };

struct RecordedBurst {
  double t = 0;
  Direction direction = Direction::kIn;
  Bytes bytes;
};

struct Recording {
  std::string mode;                   // how it was made: simulate, proxy or replay
  std::vector<RecordedBurst> bursts;  // in time order
  std::string warning;                // a torn last line that was left out
};

// `when` as the record's header has it, "2024-05-01T09:30:00.125Z" (UTC), or
// for people as the time of day, "09:30:00.125" (local time).
std::string ClockText(std::chrono::system_clock::time_point when, bool utc);

class RecordWriter {
 public:
  // Does not own `file`; writes the first line at once.
  RecordWriter(std::FILE* file, std::string_view mode, std::chrono::system_clock::time_point start);

  // Each line is flushed at once, so nothing is lost when the simulator is
  // killed and a test may read the file while it runs.
  void Write(double t, Direction direction, const uint8_t* data, size_t length);

 private:
  std::FILE* file_;
};

// Reads a record file. Returns nothing, with "FILE:LINE: reason" in `error`,
// for a file that cannot be read, a first line that is not the header, a
// burst without "t", "dir" or "hex", or bursts out of time order. A last line
// without its end of line that is not a burst is left out, with a warning.
std::optional<Recording> ReadRecording(const std::string& path, std::string& error);

// Replay.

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
