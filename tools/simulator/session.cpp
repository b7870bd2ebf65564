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
#include "quote_text.h"
#include "stop_signal.h"
#include "wire.h"

namespace sim {
namespace {

// While no client holds the slave the master reports a hang-up at once on
// every poll, so the loop looks again after this pause instead.
constexpr double kClosedRecheckSeconds = 0.010;

// The longest single wait. A recording may hold any time at all; a wait
// beyond what a timespec holds would end at once and spin.
constexpr double kLongestWaitSeconds = 60.0;

// Proxy: an answer is complete at the ETX of a reply, at the next request,
// or after this silence of the printer; longer than the link library's read
// time-out, so that what it gave up on is still counted with its request.
constexpr double kAnswerQuietSeconds = 0.6;

constexpr int kReplayMismatchStatus = 3;

bool EndsReply(const Bytes& answer) {
  const auto soh = std::find(answer.begin(), answer.end(), wire::kSoh);
  return soh != answer.end() && std::find(soh, answer.end(), wire::kEtx) != answer.end();
}

}  // namespace

Session::Session(const PtyMaster& pty, const Options& options, EventLog& log, SessionParts parts,
                 std::chrono::steady_clock::time_point start)
    : pty_(pty),
      options_(options),
      log_(log),
      parts_(parts),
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
    bool working = ReadInput(now) && (!parts_.device || (ReadDevice(now) && WriteDevice(now)));
    DecodeDue(now);
    if (exchange_ && now >= exchange_->last + kAnswerQuietSeconds) FinishExchange();
    working = SendDue(now) && working;
    if (!working) return Finish(1);
    Wait(now);
  }
  log_.Note(Now(), std::string("stopping on ") + strsignal(StopSignalNumber()));
  return Finish(0);
}

// Whatever ends the session, what is still open goes to the log and the
// journal, so that nothing seen on the line is lost.
int Session::Finish(int status) {
  const double now = Now();
  if (exchange_) FinishExchange();
  if (parts_.journal) parts_.journal->Stop(now);
  if (parts_.replay) {
    log_.ReplayEnd(now, *parts_.replay);
    if (status == 0 && !parts_.replay->AllMatched()) return kReplayMismatchStatus;
  }
  return status;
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
        // A client that opened and wrote since the last look is open now;
        // taken for closed, it would lose the answer to this request.
        if (!slave_open_) TrackSlave(now);
        if (parts_.record) parts_.record->Write(now, Direction::kIn, buffer, count);
        // The proxy passes every byte on at once, whatever the decoder
        // makes of it; the real line sets the pace.
        if (parts_.device) to_device_.insert(to_device_.end(), buffer, buffer + count);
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
      if (parts_.replay) {
        parts_.replay->Unexpected();
        log_.Unexpected(bad->t, "a bad frame");
      }
    } else {
      const StrayBytes& stray = std::get<StrayBytes>(item);
      log_.Stray(stray);
      if (parts_.replay) {
        parts_.replay->Unexpected();
        log_.Unexpected(stray.t, "stray bytes");
      }
    }
  }
}

void Session::Serve(const RequestFrame& frame) {
  ++commands_;
  if (parts_.replay) {
    ServeFromRecording(frame);
    return;
  }
  if (parts_.device) {
    // The printer answers in its own time; the previous request's answer
    // ends where this request begins.
    if (exchange_) FinishExchange();
    exchange_ = Exchange{frame, commands_, {}, frame.t};
    return;
  }
  const AnswerShape shape = options_.faults.ShapeFor(commands_, frame.seq);
  // Only a printer that replies has carried the command out.
  const bool carried_out = shape.body == AnswerShape::Body::kReply;
  const Bytes data = carried_out ? printer_.Execute(frame.command) : Bytes{};
  const Bytes reply = ReplyFrame(frame.seq, frame.command[0], data, options_.status);
  const Answer answer = ComposeAnswer(shape, reply, random_);
  Settle(frame, commands_, answer, carried_out);
  if (shape.body != AnswerShape::Body::kRaw &&
      (wire::IsReaderControlByte(frame.seq) || wire::IsReaderControlByte(frame.command[0]))) {
    log_.Note(frame.t, "the reply echoes a SEQ or CMD of 01, 03, 04, 15 or 16; "
                       "the reply reader takes such a byte for a control byte");
  }
  Schedule(answer.bytes, frame.t + answer.delay_ms / 1000.0);
}

void Session::ServeFromRecording(const RequestFrame& frame) {
  const ReplayVerdict verdict = parts_.replay->Match(frame);
  if (!verdict.matched) log_.Mismatch(frame.t, frame.seq, verdict);
  Answer answer;
  if (verdict.recorded) {
    // The recorded answer goes out even after a mismatch, so that the rest
    // of the session runs on and shows its own differences.
    for (const RecordedExchange::Part& part : verdict.recorded->answer) Schedule(part.bytes, frame.t + part.after);
    answer.bytes = verdict.recorded->AnswerBytes();
    if (!verdict.recorded->answer.empty()) {
      answer.delay_ms = static_cast<uint32_t>(std::lround(verdict.recorded->answer.front().after * 1000));
    }
  }
  answer.kind = ClassifyAnswer(answer.bytes);
  Settle(frame, commands_, answer, HoldsReply(answer.bytes));
}

void Session::Settle(const RequestFrame& frame, uint64_t number, const Answer& answer, bool carried_out) {
  log_.Frame(frame, number, answer, pty_.ReadLineSettings());
  if (parts_.journal) parts_.journal->Take({frame.t, frame.seq, frame.command, carried_out, answer.kind});
}

void Session::FinishExchange() {
  Exchange exchange = std::move(*exchange_);
  exchange_.reset();
  Answer answer;
  answer.bytes = std::move(exchange.answer);
  answer.kind = ClassifyAnswer(answer.bytes);
  Settle(exchange.frame, exchange.number, answer, HoldsReply(answer.bytes));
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
    // The proxy records the printer's bytes as they come from its device.
    if (parts_.record && !parts_.device) {
      parts_.record->Write(now, Direction::kOut, run.data(), static_cast<size_t>(put));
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

bool Session::ReadDevice(double now) {
  uint8_t buffer[4096];
  for (;;) {
    size_t count = 0;
    switch (parts_.device->Read(buffer, sizeof buffer, count)) {
      case SerialDevice::ReadStatus::kEmpty:
        return true;
      case SerialDevice::ReadStatus::kHungUp:
        log_.Note(now, "the printer's device " + quote_text::SafeText(parts_.device->Path()) + " hung up");
        return false;
      case SerialDevice::ReadStatus::kFailed:
        log_.Note(now, "reading the printer's device failed: " + std::string(strerror(errno)));
        return false;
      case SerialDevice::ReadStatus::kData: {
        if (parts_.record) parts_.record->Write(now, Direction::kOut, buffer, count);
        for (size_t i = 0; i < count; ++i) output_.push_back({buffer[i], now});
        const Bytes bytes(buffer, buffer + count);
        if (!exchange_) {
          log_.PrinterBytes(now, bytes);
          break;
        }
        exchange_->answer.insert(exchange_->answer.end(), bytes.begin(), bytes.end());
        exchange_->last = now;
        if (EndsReply(exchange_->answer)) FinishExchange();
        break;
      }
    }
  }
}

bool Session::WriteDevice(double now) {
  while (!to_device_.empty()) {
    const Bytes run(to_device_.begin(), to_device_.end());
    const long put = parts_.device->Write(run.data(), run.size());
    if (put < 0) {
      log_.Note(now, "writing the printer's device failed: " + std::string(strerror(errno)));
      return false;
    }
    if (put == 0) return true;  // its queue is full; poll says when there is room
    to_device_.erase(to_device_.begin(), to_device_.begin() + put);
  }
  return true;
}

void Session::Wait(double now) {
  double wake = INFINITY;
  if (!input_.empty()) wake = std::min(wake, input_.front().due);
  if (std::optional<double> deadline = decoder_.Deadline()) wake = std::min(wake, *deadline);
  if (!output_.empty() && !output_blocked_) wake = std::min(wake, output_.front().due);
  if (!slave_open_) wake = std::min(wake, now + kClosedRecheckSeconds);
  if (exchange_) wake = std::min(wake, exchange_->last + kAnswerQuietSeconds);

  pollfd fds[3] = {{StopSignalFd(), POLLIN, 0}, {pty_.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
  if (output_blocked_) fds[1].events |= POLLOUT;
  if (!slave_open_) fds[1].fd = -1;  // a closed slave reports a hang-up on every poll
  if (parts_.device) {
    fds[2].fd = parts_.device->fd();
    if (!to_device_.empty()) fds[2].events |= POLLOUT;
  }

  timespec timeout{};
  timespec* limit = nullptr;
  if (std::isfinite(wake)) {
    const double seconds = std::clamp(wake - now, 0.0, kLongestWaitSeconds);
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    limit = &timeout;
  }
  // EINTR is a stop signal or nothing; the loop looks again either way.
  ::ppoll(fds, 3, limit, nullptr);
}

}  // namespace sim
