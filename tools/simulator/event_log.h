// What happened on the line, for people (a text log) and for programs (one
// JSON object a line). Each line is flushed at once, so that a test can read
// the JSON log while the simulator runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "frames.h"
#include "line_settings.h"
#include "record_file.h"

namespace sim {

class JsonLine;

class EventLog {
 public:
  // Neither file is owned; `json` may be null. `start` is the moment that
  // the event times count from.
  EventLog(std::FILE* human, std::FILE* json, std::chrono::system_clock::time_point start)
      : human_(human), json_(json), start_(start) {}

  // A line for people only.
  void Note(double t, std::string_view text);
  // A step on a port that failed, with errno's reason; returns false.
  bool Failed(double t, std::string_view step);
  // Text for people as it stands, without a time (an entry of the paper roll).
  void Block(std::string_view text);
  // The time of day `t` seconds after the start, "09:30:00.125".
  std::string TimeOfDay(double t) const;

  // A valid frame, the `number`-th, and how it is answered.
  void Frame(const RequestFrame& frame, uint64_t number, const Answer& answer,
             const std::optional<LineSettings>& line);
  void Bad(const BadFrame& bad);
  void Stray(const StrayBytes& stray);
  // A client opened or closed the port.
  void Port(double t, bool opened);
  // Answer bytes that came due while no client held the port.
  void Dropped(double t, const Bytes& bytes);
  // Replay: a request that is not the recorded one, and the outcome.
  void Mismatch(double t, uint8_t seq, const ReplayVerdict& verdict);
  void Unexpected(double t, std::string_view what);
  void ReplayEnd(double t, const ReplayMatcher& matcher);
  // Proxy: bytes from the printer while no request waits for an answer.
  void PrinterBytes(double t, const Bytes& bytes);

 private:
  void Json(const JsonLine& line);
  void BytesEvent(double t, const char* event, const std::string& note, const Bytes& bytes);

  std::FILE* human_;
  std::FILE* json_;
  std::chrono::system_clock::time_point start_;
  std::optional<LineSettings> last_line_;
};

}  // namespace sim
