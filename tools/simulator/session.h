// The simulator's loop: bytes from the pty through the decoder to the
// responder, its answers back to the pty, every event to the log, the
// journal and the record file, all on one thread with every wait in one
// place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "event_log.h"
#include "frame_decoder.h"
#include "line_pacer.h"
#include "pty_master.h"
#include "receipt_journal.h"
#include "record_file.h"
#include "responder.h"

namespace sim {

class Session : public Line {
 public:
  // Files that the session writes through, each with its name: a write to
  // any that fails ends the session.
  using Outputs = std::vector<std::pair<std::string, std::FILE*>>;

  // `record` may be null: the tap that writes every byte of the line.
  Session(const PtyMaster& pty, const Options& options, EventLog& log, Journal& journal, RecordWriter* record,
          Responder& responder, Outputs outputs, std::chrono::steady_clock::time_point start);

  // Serves until a stop signal. Returns the exit status: 0; 1 when the pty,
  // the printer's device or an output file fails; what the responder makes
  // of it otherwise (3 for a replay that did not match).
  int Run();

  void Send(const Bytes& bytes, double ready) override;
  void Settle(const RequestFrame& frame, uint64_t number, const Answer& answer, bool carried_out) override;
  EventLog& Log() override { return log_; }
  size_t Queued() const override { return output_.size(); }

 private:
  struct TimedByte {
    uint8_t byte;
    double due;
  };

  double Now() const;
  void TrackSlave(double now);
  bool TakesInput() const;
  bool ReadInput(double now);
  void DecodeDue(double now);
  bool SendDue(double now);
  bool OutputsHealthy(double now);
  void Wait(double now);
  int Finish(int status);

  const PtyMaster& pty_;
  EventLog& log_;
  Journal& journal_;
  RecordWriter* record_;
  Responder& responder_;
  Outputs outputs_;
  std::chrono::steady_clock::time_point start_;

  LinePacer pacer_;
  FrameDecoder decoder_;
  std::deque<TimedByte> input_;   // received, waiting for their line time
  std::deque<TimedByte> output_;  // answers, in the order they go out
  double printer_free_ = 0;       // the printer answers one command at a time
  uint64_t commands_ = 0;
  bool slave_open_ = false;
  bool output_blocked_ = false;
};

}  // namespace sim
