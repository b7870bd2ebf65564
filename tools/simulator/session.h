// The simulator's loop: bytes from the pty through the decoder to whatever
// answers (the simulated printer with its faults, a recording, or a real
// printer behind the proxy), answers back to the pty, every event to the
// log, the journal and the record file, all on one thread with every wait in
// one place.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "event_log.h"
#include "frame_decoder.h"
#include "line_pacer.h"
#include "options.h"
#include "printer.h"
#include "pty_master.h"
#include "receipt_journal.h"
#include "record_file.h"
#include "replay.h"
#include "serial_device.h"

namespace sim {

// What a session writes to besides the event log, and what it answers from;
// null where not wanted. `replay` goes with Mode::kReplay, `device` with
// Mode::kProxy.
struct SessionParts {
  Journal* journal = nullptr;
  RecordWriter* record = nullptr;
  ReplayMatcher* replay = nullptr;
  const SerialDevice* device = nullptr;
};

class Session {
 public:
  Session(const PtyMaster& pty, const Options& options, EventLog& log, SessionParts parts,
          std::chrono::steady_clock::time_point start);

  // Serves until a stop signal. Returns the exit status: 0; 1 when the pty
  // or the printer's device fails; 3 for a replay that did not match.
  int Run();

 private:
  struct TimedByte {
    uint8_t byte;
    double due;
  };
  // Proxy: a request on its way to the printer, waiting for the answer.
  struct Exchange {
    RequestFrame frame;
    uint64_t number;
    Bytes answer;
    double last;  // the request's end or the answer's latest byte
  };

  double Now() const;
  void TrackSlave(double now);
  bool ReadInput(double now);
  void DecodeDue(double now);
  void Serve(const RequestFrame& frame);
  void ServeFromRecording(const RequestFrame& frame);
  void Settle(const RequestFrame& frame, uint64_t number, const Answer& answer, bool carried_out);
  void Schedule(const Bytes& bytes, double ready);
  bool SendDue(double now);
  bool ReadDevice(double now);
  bool WriteDevice(double now);
  void FinishExchange();
  void Wait(double now);
  int Finish(int status);

  const PtyMaster& pty_;
  const Options& options_;
  EventLog& log_;
  SessionParts parts_;
  std::chrono::steady_clock::time_point start_;

  LinePacer pacer_;
  FrameDecoder decoder_;
  Printer printer_;
  std::mt19937 random_;
  std::deque<TimedByte> input_;   // received, waiting for their line time
  std::deque<TimedByte> output_;  // answers, in the order they go out
  std::deque<uint8_t> to_device_; // proxy: bytes for the printer
  std::optional<Exchange> exchange_;
  double printer_free_ = 0;       // the printer answers one command at a time
  uint64_t commands_ = 0;
  bool slave_open_ = false;
  bool output_blocked_ = false;
};

}  // namespace sim
