// The record file: every byte that crossed the line, in both directions,
// with its time, one JSON object a line. The first line names the format:
//   {"format":"kelvora-sim-record","version":1,"mode":"simulate","start":"2024-05-01T09:30:00.125Z"}
// and each later line is one burst, bytes that one read or one write moved:
//   {"t":0.012345,"dir":"in","hex":"01242538053030383603"}
// "t" is seconds since the start, "in" is from the POS side to the printer,
// "out" from the printer to the POS side; hex is lowercase.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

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

}  // namespace sim
