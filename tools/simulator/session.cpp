#include "session.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "answer.h"
#include "reply_frame.h"
#include "stop_signal.h"

namespace sim {
namespace {

// While no client holds the slave the master reports a hang-up at once on
// every poll, so the loop looks again after this pause instead.
constexpr double kClosedRecheckSeconds = 0.010;

}  // namespace

Session::Session(const PtyMaster& pty, const Options& options, EventLog& log,
                 std::chrono::steady_clock::time_point start)
    : pty_(pty),
      options_(options),
      log_(log),
      start_(start),
      pacer_(options.slow),
      decoder_(options.gap_ms / 1000.0),
      random_(options.seed) {}

double Session::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

int Session::Run() {
  while (StopSignalNumber() == 0) {
    const double now = Now();
    TrackSlave(now);
    if (!ReadInput(now)) return 1;
    DecodeDue(now);
    if (!SendDue(now)) return 1;
    Wait(now);
  }
  log_.Note(Now(), std::string("stopping on ") + strsignal(StopSignalNumber()));
  return 0;
}

void Session::TrackSlave(double now) {
  const bool open = pty_.SlaveOpen();
  if (open == slave_open_) return;
  slave_open_ = open;
  // What was written for one client must not reach the next: discard it as
  // soon as the client goes, and again when one comes, for bytes that were
  // on their way while it went.
  pty_.DiscardUnread();
  if (open) {
    log_.Opened(now);
  } else {
    log_.Closed(now);
  }
}

bool Session::ReadInput(double now) {
  uint8_t buffer[4096];
  for (;;) {
    size_t count = 0;
    switch (pty_.Read(buffer, sizeof buffer, count)) {
      case PtyMaster::ReadStatus::kEmpty:
        return true;
      case PtyMaster::ReadStatus::kFailed:
        log_.Note(now, std::string("reading the pty failed: ") + strerror(errno));
        return false;
      case PtyMaster::ReadStatus::kData:
        for (size_t i = 0; i < count; ++i) input_.push_back({buffer[i], pacer_.Arrival(now)});
        break;
    }
  }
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
      Serve(*frame);
    } else if (const auto* bad = std::get_if<BadFrame>(&item)) {
      log_.Bad(*bad);
    } else {
      log_.Stray(std::get<StrayBytes>(item));
    }
  }
}

void Session::Serve(const RequestFrame& frame) {
  ++commands_;
  const AnswerShape shape = options_.faults.ShapeFor(commands_, frame.seq);
  // Only a printer that replies has carried the command out.
  const Bytes data = shape.body == AnswerShape::Body::kReply ? printer_.Execute(frame.command) : Bytes{};
  const Bytes reply = BuildReply(frame.seq, frame.command[0], data, options_.status);
  const Answer answer = ComposeAnswer(shape, reply, random_);
  log_.Frame(frame, commands_, answer, pty_.ReadLineSettings());
  if (shape.body != AnswerShape::Body::kRaw &&
      (IsReaderControlByte(frame.seq) || IsReaderControlByte(frame.command[0]))) {
    log_.Note(frame.t, "the reply echoes a SEQ or CMD of 01, 03, 04, 15 or 16; "
                       "the reply reader takes such a byte for a control byte");
  }
  Schedule(answer.bytes, frame.t + answer.delay_ms / 1000.0);
}

void Session::Schedule(const Bytes& bytes, double ready) {
  double start = std::max(ready, printer_free_);
  for (uint8_t byte : bytes) {
    start = pacer_.Departure(start);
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
    if (put < 0) {
      log_.Note(now, std::string("writing the pty failed: ") + strerror(errno));
      return false;
    }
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
  double wake = INFINITY;
  if (!input_.empty()) wake = std::min(wake, input_.front().due);
  if (std::optional<double> deadline = decoder_.Deadline()) wake = std::min(wake, *deadline);
  if (!output_.empty() && !output_blocked_) wake = std::min(wake, output_.front().due);
  if (!slave_open_) wake = std::min(wake, now + kClosedRecheckSeconds);

  pollfd fds[2] = {{StopSignalFd(), POLLIN, 0}, {pty_.fd(), POLLIN, 0}};
  if (output_blocked_) fds[1].events |= POLLOUT;
  const nfds_t count = slave_open_ ? 2 : 1;

  timespec timeout{};
  timespec* limit = nullptr;
  if (std::isfinite(wake)) {
    const double seconds = std::max(0.0, wake - now);
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    limit = &timeout;
  }
  // EINTR is a stop signal or nothing; the loop looks again either way.
  ::ppoll(fds, count, limit, nullptr);
}

}  // namespace sim
