// The simulator's loop and what answers in it. The loop hands the request
// frames that it decodes to a responder: the simulated printer, the replay of
// a record file, or a real printer behind the proxy. It knows none of them;
// each knows only the line it answers on. Bytes go from the pty through the
// decoder to the responder, its answers back to the pty, every event to the
// log, the paper roll and the record file, all on one thread with every wait in
// one place.
#pragma once

#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "event_log.h"
#include "frames.h"
#include "options.h"
#include "ports.h"
#include "paper_roll.h"
#include "record_file.h"

namespace sim {

// SIGINT and SIGTERM as a descriptor that is readable once one has arrived,
// so that the loop and every wait in it end at once. Installs the handlers
// (once); returns false with the reason in `error`.
bool InstallStopSignal(std::string& error);
int StopSignalFd();      // -1 before InstallStopSignal
int StopSignalNumber();  // 0 while no signal has asked to stop

class Session;

class Responder {
 public:
  virtual ~Responder() = default;
  // Bytes from the client as they came, before the decoder saw them.
  virtual void Received(const uint8_t* /*bytes*/, size_t /*count*/) {}
  // Whether it has room for more of the client's bytes now; when not, the
  // session leaves them in the pty, which holds the client back as a full
  // line would.
  virtual bool TakesInput() const { return true; }
  // A good request frame, the `number`-th.
  virtual void Serve(const RequestFrame& frame, uint64_t number, Session& line) = 0;
  // A bad frame or stray bytes, named by `what`.
  virtual void Noise(double /*t*/, const char* /*what*/, Session& /*line*/) {}
  // Its own input and output, if any; false when they failed for good.
  virtual bool Pump(double /*now*/, Session& /*line*/) { return true; }
  // What it waits for in the session's poll (fd -1 for nothing), and when
  // Pump next has work of its own.
  virtual pollfd Waits(const Session& /*line*/) const { return {-1, 0, 0}; }
  virtual double Deadline() const { return INFINITY; }
  // The session ends with `status`; returns the exit status.
  virtual int Finish(double /*now*/, int status, Session& /*line*/) { return status; }
};

// The simulated printer, the replay of a record file, the proxy to a real
// printer on `device`.
std::unique_ptr<Responder> SimulatedPrinterFor(const Options& options);
std::unique_ptr<Responder> ReplayOf(ReplayMatcher matcher);
std::unique_ptr<Responder> ProxyTo(SerialDevice device);

class Session {
 public:
  // Files that the session writes through, each with its name: a write to
  // any that fails ends the session.
  using Outputs = std::vector<std::pair<std::string, std::FILE*>>;

  // `record` may be null: the tap that writes every byte of the line.
  Session(const PtyMaster& pty, const Options& options, EventLog& log, PaperRoll& roll, RecordWriter* record,
          Responder& responder, Outputs outputs, std::chrono::steady_clock::time_point start);

  // Serves until a stop signal. Returns the exit status: 0; 1 when the pty,
  // the printer's device or an output file fails; what the responder makes
  // of it otherwise (3 for a replay that did not match).
  int Run();

  // What a responder does on the line. Send queues `bytes` for the client,
  // to start no earlier than `ready`, after whatever was queued before.
  // Settle tells the log and the paper roll how the `number`-th request was
  // answered. Queued is what waits for the client, not yet written.
  void Send(const Bytes& bytes, double ready);
  void Settle(const RequestFrame& frame, uint64_t number, const Answer& answer, bool carried_out);
  EventLog& Log() { return log_; }
  size_t Queued() const { return output_.size(); }

 private:
  struct TimedByte {
    uint8_t byte;
    double due;
  };

  double Now() const;
  double Paced(double ready, double& line_free) const;
  void TrackSlave(double now);
  void SetSlaveOpen(double now, bool open);
  bool TakesInput() const;
  bool ReadInput(double now);
  void DecodeDue(double now);
  bool SendDue(double now);
  bool OutputsHealthy(double now);
  void Wait(double now);
  int Finish(int status);

  const PtyMaster& pty_;
  EventLog& log_;
  PaperRoll& roll_;
  RecordWriter* record_;
  Responder& responder_;
  Outputs outputs_;
  std::chrono::steady_clock::time_point start_;

  // --slow: when each direction of a 9600 baud 8N1 line is free again.
  const bool slow_;
  double in_free_ = 0;
  double out_free_ = 0;
  FrameDecoder decoder_;
  std::deque<TimedByte> input_;   // received, waiting for their line time
  std::deque<TimedByte> output_;  // answers, in the order they go out
  double printer_free_ = 0;       // the printer answers one command at a time
  uint64_t commands_ = 0;
  bool slave_open_ = false;
  bool output_blocked_ = false;
};

}  // namespace sim
