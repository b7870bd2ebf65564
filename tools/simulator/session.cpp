#include "session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "wire.h"

namespace sim {
namespace {

// The longest single wait. A recording may hold any time at all; a wait
// beyond what a timespec holds would end at once and spin.
constexpr double kLongestWaitSeconds = 60.0;

// What the loop holds of the client's bytes and of its answers at most.
// Beyond it the client's bytes stay in the pty, which holds the client back
// as a full line would, so that memory stays bounded whatever arrives and a
// good frame after noise is answered as soon as it comes.
constexpr size_t kMaxHeld = 4096;

int pipe_fds[2] = {-1, -1};
volatile sig_atomic_t stop_number = 0;

extern "C" void OnStopSignal(int number) {
  stop_number = number;
  const int saved = errno;
  const char byte = 1;
  // A full pipe is readable already, so a failed write loses nothing.
  [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool InstallStopSignal(std::string& error) {
  if (pipe_fds[0] >= 0) return true;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe2: ") + strerror(errno);
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
    error = std::string("sigaction: ") + strerror(errno);
    return false;
  }
  // A log reader that went away must not kill the simulator.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int StopSignalFd() { return pipe_fds[0]; }

int StopSignalNumber() { return stop_number; }

Session::Session(const PtyMaster& pty, const Options& options, EventLog& log, PaperRoll& roll,
                 RecordWriter* record, Responder& responder, Outputs outputs,
                 std::chrono::steady_clock::time_point start)
    : pty_(pty),
      log_(log),
      roll_(roll),
      record_(record),
      responder_(responder),
      outputs_(std::move(outputs)),
      start_(start),
      slow_(options.slow),
      decoder_(options.gap_ms / 1000.0) {}

double Session::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// The pty moves any number of bytes at once; a real line takes its ten bits'
// time for each byte, one after another in each direction.
double Session::Paced(double ready, double& line_free) const {
  if (!slow_) return ready;
  line_free = std::max(ready, line_free) + double{wire::kBitsPerByte} / wire::kBaudRate;
  return line_free;
}

int Session::Run() {
  while (StopSignalNumber() == 0) {
    const double now = Now();
    TrackSlave(now);
    bool working = ReadInput(now) && responder_.Pump(now, *this);
    DecodeDue(now);
    working = SendDue(now) && working;
    if (!working || !OutputsHealthy(now)) return Finish(1);
    Wait(now);
  }
  log_.Note(Now(), std::string("stopping on ") + strsignal(StopSignalNumber()));
  return Finish(0);
}

// Whatever ends the session, what is still open goes to the log and the
// paper roll, so that nothing seen on the line is lost.
int Session::Finish(int status) {
  const double now = Now();
  status = responder_.Finish(now, status, *this);
  roll_.Stop(now);
  return OutputsHealthy(now) ? status : 1;
}

// A log, paper roll or record that lost a line is no record of the session:
// say so where it can still be seen and stop.
bool Session::OutputsHealthy(double now) {
  for (const auto& [name, file] : outputs_) {
    if (!std::ferror(file)) continue;
    std::fprintf(stderr, "kelvora-sim: writing %s failed at %.3f s\n", name.c_str(), now);
    return false;
  }
  return true;
}

void Session::TrackSlave(double now) {
  bool emptied = false;
  const bool open = pty_.SlaveOpen(emptied);
  // A client that came and went between two looks was there all the same:
  // its claim on the port must be lifted and its visit logged.
  if (emptied) {
    if (!slave_open_) SetSlaveOpen(now, true);
    SetSlaveOpen(now, false);
  }
  if (open != slave_open_) SetSlaveOpen(now, open);
}

void Session::SetSlaveOpen(double now, bool open) {
  slave_open_ = open;
  // What was written for one client must not reach the next: discard it as
  // soon as the client goes, and again when one comes, for bytes that were
  // on their way while it went.
  pty_.DiscardUnread();
  if (!open) pty_.ReleaseExclusive();
  log_.Port(now, open);
}

bool Session::TakesInput() const {
  return input_.size() < kMaxHeld && output_.size() < kMaxHeld && responder_.TakesInput();
}

bool Session::ReadInput(double now) {
  if (!TakesInput()) return true;
  // One buffer a turn: the decoder sees it before more comes in.
  uint8_t buffer[kMaxHeld];
  size_t count = 0;
  const ReadStatus status = pty_.Read(buffer, sizeof buffer, count);
  if (status == ReadStatus::kFailed) return log_.Failed(now, "reading the pty");
  if (status != ReadStatus::kData) return true;
  // A client that opened and wrote since the last look is open now; taken
  // for closed, it would lose the answer to this request.
  if (!slave_open_) TrackSlave(now);
  if (record_) record_->Write(now, Direction::kIn, buffer, count);
  responder_.Received(buffer, count);
  for (size_t i = 0; i < count; ++i) input_.push_back({buffer[i], Paced(now, in_free_)});
  return true;
}

void Session::DecodeDue(double now) {
  std::vector<DecodedItem> items;
  while (!input_.empty() && input_.front().due <= now) {
    decoder_.Feed(input_.front().byte, input_.front().due, items);
    input_.pop_front();
  }
  decoder_.Expire(now, items);
  for (const DecodedItem& item : items) {
    if (const auto* frame = std::get_if<RequestFrame>(&item)) {
      responder_.Serve(*frame, ++commands_, *this);
    } else if (const auto* bad = std::get_if<BadFrame>(&item)) {
      log_.Bad(*bad);
      responder_.Noise(bad->t, "a bad frame", *this);
    } else {
      const StrayBytes& stray = std::get<StrayBytes>(item);
      log_.Stray(stray);
      responder_.Noise(stray.t, "stray bytes", *this);
    }
  }
}

void Session::Settle(const RequestFrame& frame, uint64_t number, const Answer& answer, bool carried_out) {
  log_.Frame(frame, number, answer, pty_.ReadLineSettings());
  roll_.Take({frame.t, frame.seq, frame.command, carried_out, answer.kind});
}

void Session::Send(const Bytes& bytes, double ready) {
  double start = std::max(ready, printer_free_);
  for (uint8_t byte : bytes) {
    start = Paced(start, out_free_);
    output_.push_back({byte, start});
  }
  printer_free_ = start;
}

bool Session::SendDue(double now) {
  output_blocked_ = false;
  Bytes lost;
  while (!output_.empty() && output_.front().due <= now) {
    if (!slave_open_) {
      lost.push_back(output_.front().byte);
      output_.pop_front();
      continue;
    }
    Bytes run;
    for (const TimedByte& pending : output_) {
      if (pending.due > now) break;
      run.push_back(pending.byte);
    }
    const long put = pty_.Write(run.data(), run.size());
    if (put < 0) return log_.Failed(now, "writing the pty");
    if (record_) record_->Write(now, Direction::kOut, run.data(), static_cast<size_t>(put));
    output_.erase(output_.begin(), output_.begin() + put);
    if (static_cast<size_t>(put) < run.size()) {
      output_blocked_ = true;  // the client is not reading; wait for room
      break;
    }
  }
  if (!lost.empty()) log_.Dropped(now, lost);
  return true;
}

void Session::Wait(double now) {
  double wake = std::min(responder_.Deadline(), decoder_.Deadline().value_or(INFINITY));
  if (!input_.empty()) wake = std::min(wake, input_.front().due);
  if (!output_.empty() && !output_blocked_) wake = std::min(wake, output_.front().due);

  pollfd fds[4] = {{StopSignalFd(), POLLIN, 0}, {pty_.fd(), 0, 0}, {pty_.WatchFd(), POLLIN, 0},
                   responder_.Waits(*this)};
  if (TakesInput()) fds[1].events |= POLLIN;
  if (output_blocked_) fds[1].events |= POLLOUT;

  timespec timeout{};
  timespec* limit = nullptr;
  if (std::isfinite(wake)) {
    const double seconds = std::clamp(wake - now, 0.0, kLongestWaitSeconds);
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    limit = &timeout;
  }
  // EINTR is a stop signal or nothing; the loop looks again either way.
  ::ppoll(fds, 4, limit, nullptr);
}

}  // namespace sim
