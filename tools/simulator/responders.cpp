// The three responders: the simulated printer, the replay of a record file
// and the proxy to a real printer.
#include <algorithm>
#include <random>
#include <string>

#include "printer.h"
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

// The faults decide the shape of each answer.
class SimulatedPrinter : public Responder {
 public:
  explicit SimulatedPrinter(const Options& options) : options_(options), random_(options.seed) {}

  void Serve(const RequestFrame& frame, uint64_t number, Session& line) override {
    const AnswerShape shape = ShapeFor(options_.faults, number, frame.seq);
    // Only a printer that replies has carried the command out.
    const bool carried_out = shape.body == AnswerShape::Body::kReply;
    const Bytes data = carried_out ? ExecuteCommand(frame.command, receipt_) : Bytes{};
    const Bytes reply = ReplyFrame(frame.seq, frame.command[0], data, options_.status);
    const Answer answer = ComposeAnswer(shape, reply, random_);
    line.Settle(frame, number, answer, carried_out);
    if (shape.body != AnswerShape::Body::kRaw &&
        (wire::IsReaderControlByte(frame.seq) || wire::IsReaderControlByte(frame.command[0]))) {
      line.Log().Note(frame.t, "the reply echoes a SEQ or CMD of " + ReaderControlBytesText(", ", " or ") +
                                   "; the reply reader takes such a byte for a control byte");
    }
    line.Send(answer.bytes, frame.t + answer.delay_ms / 1000.0);
  }

 private:
  const Options& options_;
  unsigned receipt_ = 0;  // the number of the receipt opened last
  std::mt19937 random_;
};

// Answers each request with what followed it in the recording, and counts
// what differs.
class RecordedPrinter : public Responder {
 public:
  explicit RecordedPrinter(ReplayMatcher matcher) : matcher_(std::move(matcher)) {}

  void Serve(const RequestFrame& frame, uint64_t number, Session& line) override {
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

  void Noise(double t, const char* what, Session& line) override {
    matcher_.Unexpected();
    line.Log().Unexpected(t, what);
  }

  int Finish(double now, int status, Session& line) override {
    line.Log().ReplayEnd(now, matcher_);
    return status == 0 && !matcher_.AllMatched() ? kReplayMismatchStatus : status;
  }

 private:
  ReplayMatcher matcher_;
};

// Passes every byte on to the printer at once, whatever the decoder makes of
// it, and its answers back; the real line sets the pace.
class ProxiedPrinter : public Responder {
 public:
  explicit ProxiedPrinter(SerialDevice device) : device_(std::move(device)) {}

  void Received(const uint8_t* bytes, size_t count) override {
    to_device_.insert(to_device_.end(), bytes, bytes + count);
  }

  bool TakesInput() const override { return to_device_.size() < kMaxToDevice; }

  void Serve(const RequestFrame& frame, uint64_t number, Session& line) override {
    // The printer answers in its own time; the previous request's answer
    // ends where this request begins.
    if (exchange_) FinishExchange(line);
    exchange_ = Exchange{frame, number, {}, frame.t};
  }

  bool Pump(double now, Session& line) override {
    if (!ReadDevice(now, line) || !WriteDevice(now, line)) return false;
    if (exchange_ && now >= exchange_->last + kAnswerQuietSeconds) FinishExchange(line);
    return true;
  }

  pollfd Waits(const Session& line) const override {
    const int in = line.Queued() < kMaxToDevice ? POLLIN : 0;
    return {device_.fd(), static_cast<short>(in | (to_device_.empty() ? 0 : POLLOUT)), 0};
  }

  double Deadline() const override { return exchange_ ? exchange_->last + kAnswerQuietSeconds : INFINITY; }

  int Finish(double, int status, Session& line) override {
    if (exchange_) FinishExchange(line);
    return status;
  }

 private:
  struct Exchange {
    RequestFrame frame;
    uint64_t number;
    Bytes answer;
    double last;  // the request's end or the answer's latest byte
  };

  bool ReadDevice(double now, Session& line) {
    // One buffer a turn, and none while the client lags behind: a printer
    // that never stops sending must neither keep the loop from the client
    // nor pile up its bytes.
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
        return line.Log().Failed(now, "reading the printer's device");
      case ReadStatus::kData:
        break;
    }
    const Bytes bytes(buffer, buffer + count);
    line.Send(bytes, now);
    if (!exchange_) {
      line.Log().PrinterBytes(now, bytes);
      return true;
    }
    Bytes& answer = exchange_->answer;
    answer.insert(answer.end(), bytes.begin(), bytes.end());
    exchange_->last = now;
    // A printer that never ends its answer ends it here, as the reply reader
    // gives up on its wait.
    const auto soh = std::find(answer.begin(), answer.end(), wire::kSoh);
    if (std::find(soh, answer.end(), wire::kEtx) != answer.end() || answer.size() >= wire::kMaxBytesPerWait) {
      FinishExchange(line);
    }
    return true;
  }

  bool WriteDevice(double now, Session& line) {
    while (!to_device_.empty()) {
      const long put = device_.Write(to_device_.data(), to_device_.size());
      if (put < 0) return line.Log().Failed(now, "writing the printer's device");
      if (put == 0) return true;  // its queue is full; poll says when there is room
      to_device_.erase(to_device_.begin(), to_device_.begin() + put);
    }
    return true;
  }

  void FinishExchange(Session& line) {
    Exchange exchange = std::move(*exchange_);
    exchange_.reset();
    const Answer answer = ObservedAnswer(std::move(exchange.answer));
    line.Settle(exchange.frame, exchange.number, answer, HoldsReply(answer.bytes));
  }

  SerialDevice device_;
  Bytes to_device_;
  std::optional<Exchange> exchange_;
};

}  // namespace

std::unique_ptr<Responder> SimulatedPrinterFor(const Options& options) {
  return std::make_unique<SimulatedPrinter>(options);
}

std::unique_ptr<Responder> ReplayOf(ReplayMatcher matcher) {
  return std::make_unique<RecordedPrinter>(std::move(matcher));
}

std::unique_ptr<Responder> ProxyTo(SerialDevice device) { return std::make_unique<ProxiedPrinter>(std::move(device)); }

}  // namespace sim
