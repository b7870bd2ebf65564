#include <errno.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "quote_text.h"
#include "session.h"
#include "wire.h"

namespace sim {
namespace {

// Proxy: an answer is complete at the ETX of a reply, at the next request,
// or after this silence of the printer; longer than the link library's read
// time-out, so that what it gave up on is still counted with its request.
constexpr double kAnswerQuietSeconds = 0.6;

// Proxy: bytes for the printer that its device has not taken yet; beyond
// this the client's bytes wait in the pty.
constexpr size_t kMaxToDevice = 4096;

constexpr int kReplayMismatchStatus = 3;

bool EndsReply(const Bytes& answer) {
  const auto soh = std::find(answer.begin(), answer.end(), wire::kSoh);
  return soh != answer.end() && std::find(soh, answer.end(), wire::kEtx) != answer.end();
}

}  // namespace

void SimulatedPrinter::Serve(const RequestFrame& frame, uint64_t number, Session& line) {
  const AnswerShape shape = options_.faults.ShapeFor(number, frame.seq);
  // Only a printer that replies has carried the command out.
  const bool carried_out = shape.body == AnswerShape::Body::kReply;
  const Bytes data = carried_out ? printer_.Execute(frame.command) : Bytes{};
  const Answer answer = ComposeAnswer(shape, ReplyFrame(frame.seq, frame.command[0], data, options_.status), random_);
  line.Settle(frame, number, answer, carried_out);
  if (shape.body != AnswerShape::Body::kRaw &&
      (wire::IsReaderControlByte(frame.seq) || wire::IsReaderControlByte(frame.command[0]))) {
    line.Log().Note(frame.t, "the reply echoes a SEQ or CMD of 01, 03, 04, 15 or 16; "
                             "the reply reader takes such a byte for a control byte");
  }
  line.Send(answer.bytes, frame.t + answer.delay_ms / 1000.0);
}

void RecordedPrinter::Serve(const RequestFrame& frame, uint64_t number, Session& line) {
  const ReplayVerdict verdict = matcher_.Match(frame);
  if (!verdict.matched) line.Log().Mismatch(frame.t, frame.seq, verdict);
  Bytes bytes;
  uint32_t delay_ms = 0;
  if (verdict.recorded) {
    // The recorded answer goes out even after a mismatch, so that the rest
    // of the session runs on and shows its own differences.
    for (const RecordedExchange::Part& part : verdict.recorded->answer) line.Send(part.bytes, frame.t + part.after);
    bytes = verdict.recorded->AnswerBytes();
    if (!verdict.recorded->answer.empty()) {
      delay_ms = static_cast<uint32_t>(std::lround(verdict.recorded->answer.front().after * 1000));
    }
  }
  const Answer answer = ObservedAnswer(std::move(bytes), delay_ms);
  line.Settle(frame, number, answer, HoldsReply(answer.bytes));
}

void RecordedPrinter::Noise(double t, const char* what, Session& line) {
  matcher_.Unexpected();
  line.Log().Unexpected(t, what);
}

int RecordedPrinter::Finish(double now, int status, Session& line) {
  line.Log().ReplayEnd(now, matcher_);
  return status == 0 && !matcher_.AllMatched() ? kReplayMismatchStatus : status;
}

// The proxy passes every byte on at once, whatever the decoder makes of it;
// the real line sets the pace.
void ProxiedPrinter::Received(const uint8_t* bytes, size_t count) {
  to_device_.insert(to_device_.end(), bytes, bytes + count);
}

bool ProxiedPrinter::TakesInput() const { return to_device_.size() < kMaxToDevice; }

void ProxiedPrinter::Serve(const RequestFrame& frame, uint64_t number, Session& line) {
  // The printer answers in its own time; the previous request's answer
  // ends where this request begins.
  if (exchange_) FinishExchange(line);
  exchange_ = Exchange{frame, number, {}, frame.t};
}

bool ProxiedPrinter::Pump(double now, Session& line) {
  if (!ReadDevice(now, line) || !WriteDevice(now, line)) return false;
  if (exchange_ && now >= exchange_->last + kAnswerQuietSeconds) FinishExchange(line);
  return true;
}

pollfd ProxiedPrinter::Waits(const Session& line) const {
  const int in = line.Queued() < kMaxToDevice ? POLLIN : 0;
  return {device_.fd(), static_cast<short>(in | (to_device_.empty() ? 0 : POLLOUT)), 0};
}

double ProxiedPrinter::Deadline() const { return exchange_ ? exchange_->last + kAnswerQuietSeconds : INFINITY; }

int ProxiedPrinter::Finish(double, int status, Session& line) {
  if (exchange_) FinishExchange(line);
  return status;
}

bool ProxiedPrinter::ReadDevice(double now, Session& line) {
  // One buffer a turn, and none while the client lags behind: a printer
  // that never stops sending must neither keep the loop from the client nor
  // pile up its bytes.
  if (line.Queued() >= kMaxToDevice) return true;
  uint8_t buffer[4096];
  size_t count = 0;
  switch (device_.Read(buffer, sizeof buffer, count)) {
    case ReadStatus::kEmpty:
      return true;
    case ReadStatus::kHungUp:
      line.Log().Note(now, "the printer's device " + quote_text::SafeText(device_.Path()) + " hung up");
      return false;
    case ReadStatus::kFailed:
      line.Log().Note(now, "reading the printer's device failed: " + std::string(strerror(errno)));
      return false;
    case ReadStatus::kData:
      break;
  }
  const Bytes bytes(buffer, buffer + count);
  line.Send(bytes, now);
  if (!exchange_) {
    line.Log().PrinterBytes(now, bytes);
    return true;
  }
  exchange_->answer.insert(exchange_->answer.end(), bytes.begin(), bytes.end());
  exchange_->last = now;
  // A printer that never ends its answer ends it here, as the reply reader
  // gives up on its wait.
  if (EndsReply(exchange_->answer) || exchange_->answer.size() >= wire::kMaxBytesPerWait) FinishExchange(line);
  return true;
}

bool ProxiedPrinter::WriteDevice(double now, Session& line) {
  while (!to_device_.empty()) {
    const long put = device_.Write(to_device_.data(), to_device_.size());
    if (put < 0) {
      line.Log().Note(now, "writing the printer's device failed: " + std::string(strerror(errno)));
      return false;
    }
    if (put == 0) return true;  // its queue is full; poll says when there is room
    to_device_.erase(to_device_.begin(), to_device_.begin() + put);
  }
  return true;
}

void ProxiedPrinter::FinishExchange(Session& line) {
  Exchange exchange = std::move(*exchange_);
  exchange_.reset();
  const Answer answer = ObservedAnswer(std::move(exchange.answer));
  line.Settle(exchange.frame, exchange.number, answer, HoldsReply(answer.bytes));
}

}  // namespace sim
