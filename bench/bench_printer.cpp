// bench-printer: the printer's side of the line for the benchmark, as lean as
// it can be, so that what is measured is the driver and not the responder.
//
//   bench-printer --json-log FILE [--slow]
//
// Opens a pseudo-terminal, prints "READY <slave device>", answers every valid
// request frame at once with an empty data field and six status bytes, and
// keeps per frame: when its first byte was read, when its last byte arrived,
// and when the ETX of the answer was written. With --slow every byte takes
// its 10 bits at 9600 baud both ways, as on the serial line. Once the line
// has been quiet for a moment, the frames kept since are handed to a thread
// of their own that writes them to FILE as JSON lines: the answers never
// wait for the log, which after a long run at full speed can take the better
// part of a second to write on a loaded machine, longer than the driver's
// read time-out. SIGTERM or SIGINT ends it.
//
// Unlike the team's simulator it holds the slave open itself: the master
// then never reports a hang-up between clients, and a poll that waits for
// the next byte wakes as soon as it comes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "hex_text.h"
#include "wire.h"

namespace {

using hex_text::FormatHexBytes;

constexpr uint8_t kStatus[wire::kStatusBytes] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
constexpr double kByteSeconds = double{wire::kBitsPerByte} / wire::kBaudRate;
constexpr int kQuietMs = 20;                    // the line counts as quiet after this

volatile sig_atomic_t stop_requested = 0;
void OnStop(int) { stop_requested = 1; }

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void SleepUntil(double when) {
  timespec t;
  t.tv_sec = static_cast<time_t>(when);
  t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

struct Logged {
  double first_read_t, t, answered_t;
  uint8_t seq;
  std::vector<uint8_t> command;
  bool valid;
  std::vector<uint8_t> answer;
  size_t frame_bytes;  // the request frame as it came
};

// Writes the frames handed to it on its own thread, in the order handed.
class LogWriter {
 public:
  LogWriter(FILE* log, double start) : log_(log), start_(start), thread_([this] { Run(); }) {}
  ~LogWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();  // after the last frames handed are written
  }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Takes the frames out of `frames`, without waiting for any writing.
  void Hand(std::vector<Logged>& frames) {
    if (frames.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.empty()) {
        pending_.swap(frames);
      } else {
        std::move(frames.begin(), frames.end(), std::back_inserter(pending_));
      }
    }
    frames.clear();
    wake_.notify_one();
  }

 private:
  void Run() {
    // The stop signals are the answering thread's to take.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::vector<Logged> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return done_ || !pending_.empty(); });
        if (pending_.empty()) return;
        batch.swap(pending_);
      }
      Write(batch);
      batch.clear();
    }
  }

  void Write(const std::vector<Logged>& frames) {
    for (const Logged& f : frames) {
      // The command code as a one-letter text, for telling the commands apart.
      const bool plain = !f.command.empty() && f.command[0] >= '0' && f.command[0] <= 'z' && f.command[0] != '\\';
      const std::string code = plain ? std::string(1, static_cast<char>(f.command[0])) : "?";
      fprintf(log_,
              "{\"event\":\"frame\",\"t\":%.6f,\"first_read_t\":%.6f,\"answered_t\":%.6f,\"seq\":%u,"
              "\"code\":\"%s\",\"command_hex\":\"%s\",\"frame_bytes\":%zu,\"valid\":%s,\"answer\":\"%s\","
              "\"answer_hex\":\"%s\"}\n",
              f.t - start_, f.first_read_t - start_, f.answered_t - start_, f.seq, code.c_str(),
              FormatHexBytes(f.command.data(), f.command.size()).c_str(), f.frame_bytes, f.valid ? "true" : "false",
              f.valid ? "reply" : "none", FormatHexBytes(f.answer.data(), f.answer.size()).c_str());
    }
    fflush(log_);
  }

  FILE* log_;
  double start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Logged> pending_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

class Printer {
 public:
  Printer(int master, bool slow, LogWriter& log) : master_(master), slow_(slow), log_(log) {}

  // One read's bytes, all read at `read_t`.
  void Take(const uint8_t* bytes, size_t count, double read_t) {
    for (size_t i = 0; i < count; ++i) {
      if (frame_.empty()) {
        if (bytes[i] != wire::kSoh) continue;  // stray bytes belong to no frame
        first_read_ = read_t;
      }
      frame_.push_back(bytes[i]);
      // On the line a byte has arrived one byte time after it was sent, and
      // no sooner than one byte time after the byte before it.
      arrival_ = slow_ ? std::max(read_t, arrival_) + kByteSeconds : read_t;
      const wire::DecodedRequest decoded = wire::DecodeRequest(frame_.data(), static_cast<uint32_t>(frame_.size()));
      if (decoded.problem != wire::RequestProblem::kIncomplete) Finish(decoded);
    }
  }

  // The frames kept so far go to the log.
  void Flush() { log_.Hand(logged_); }

 private:
  void Finish(const wire::DecodedRequest& decoded) {
    Logged entry{first_read_, arrival_, 0, 0, {}, decoded.problem == wire::RequestProblem::kNone, {}, frame_.size()};
    if (entry.valid) {
      entry.seq = decoded.seq;
      entry.command.assign(decoded.command, decoded.command + decoded.command_length);
      uint8_t reply[wire::kMaxReplyFrame];
      const uint32_t length = wire::BuildReplyFrame(decoded.seq, decoded.command[0], nullptr, 0, kStatus, reply);
      entry.answer.assign(reply, reply + length);
      entry.answered_t = Send(entry.answer);
    }
    logged_.push_back(std::move(entry));
    frame_.clear();
  }

  // Writes the answer; returns when its last byte was out.
  double Send(const std::vector<uint8_t>& answer) {
    if (!slow_) {
      WriteAll(answer.data(), answer.size());
      return Now();
    }
    // Each byte reaches the other end one byte time after the one before,
    // the first one byte time after the request's last byte arrived.
    double due = std::max(arrival_, Now());
    for (uint8_t b : answer) {
      due += kByteSeconds;
      SleepUntil(due);
      WriteAll(&b, 1);
    }
    return Now();
  }

  void WriteAll(const uint8_t* data, size_t size) {
    while (size != 0) {
      const ssize_t put = write(master_, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // the client is gone; it gets no answer
      data += put;
      size -= static_cast<size_t>(put);
    }
  }

  int master_;
  bool slow_;
  LogWriter& log_;
  std::vector<uint8_t> frame_;
  double first_read_ = 0, arrival_ = 0;
  std::vector<Logged> logged_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = nullptr;
  bool slow = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--json-log") == 0 && i + 1 < argc) {
      log_path = argv[++i];
    } else if (strcmp(argv[i], "--slow") == 0) {
      slow = true;
    } else {
      fprintf(stderr, "usage: bench-printer --json-log FILE [--slow]\n");
      return 2;
    }
  }
  if (log_path == nullptr) {
    fprintf(stderr, "usage: bench-printer --json-log FILE [--slow]\n");
    return 2;
  }
  FILE* log = fopen(log_path, "w");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (log == nullptr || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("bench-printer");
    return 1;
  }
  const char* device = ptsname(master);
  const int slave = device ? open(device, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    perror("bench-printer: slave");
    return 1;
  }
  termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);

  struct sigaction stop = {};
  stop.sa_handler = OnStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  {
    LogWriter writer(log, Now());
    Printer printer(master, slow, writer);
    printf("READY %s\n", device);
    fflush(stdout);

    while (!stop_requested) {
      pollfd entry{master, POLLIN, 0};
      const int ready = poll(&entry, 1, kQuietMs);
      if (ready == 0) {
        printer.Flush();
        continue;
      }
      if (ready < 0) continue;  // a stop signal; the loop looks
      uint8_t buffer[512];
      const ssize_t got = read(master, buffer, sizeof buffer);
      const double read_t = Now();
      if (got > 0) printer.Take(buffer, static_cast<size_t>(got), read_t);
    }
    printer.Flush();
  }  // the writer has written every frame
  close(slave);
  close(master);
  fclose(log);
  return 0;
}
