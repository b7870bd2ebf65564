// The simulator's loop: bytes from the pty through the decoder to the
// printer and the fault plan, answers back to the pty, every event to the
// log, all on one thread with every wait in one place.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "event_log.h"
#include "frame_decoder.h"
#include "line_pacer.h"
#include "options.h"
#include "printer.h"
#include "pty_master.h"

namespace sim {

class Session {
 public:
  Session(const PtyMaster& pty, const Options& options, EventLog& log,
          std::chrono::steady_clock::time_point start);

  // Serves until a stop signal. Returns the exit status: 0, or 1 when the
  // pty fails.
  int Run();

 private:
  struct TimedByte {
    uint8_t byte;
    double due;
  };

  double Now() const;
  void TrackSlave(double now);
  bool ReadInput(double now);
  void DecodeDue(double now);
  void Serve(const RequestFrame& frame);
  void Schedule(const Bytes& bytes, double ready);
  bool SendDue(double now);
  void Wait(double now);

  const PtyMaster& pty_;
  const Options& options_;
  EventLog& log_;
  std::chrono::steady_clock::time_point start_;

  LinePacer pacer_;
  FrameDecoder decoder_;
  Printer printer_;
  std::mt19937 random_;
  std::deque<TimedByte> input_;   // received, waiting for their line time
  std::deque<TimedByte> output_;  // answers, in the order they go out
  double printer_free_ = 0;       // the printer answers one command at a time
  uint64_t commands_ = 0;
  bool slave_open_ = false;
  bool output_blocked_ = false;
};

}  // namespace sim
