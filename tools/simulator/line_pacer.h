// Times that a real 9600 baud 8N1 line would impose, for --slow. The pty
// itself moves any number of bytes at once.
#pragma once

#include <algorithm>

namespace sim {

class LinePacer {
 public:
  // Unpaced, every byte is where and when the pty delivers it.
  explicit LinePacer(bool paced) : paced_(paced) {}

  // When a byte that the client wrote at `now` has come in over the line.
  double Arrival(double now) {
    if (!paced_) return now;
    in_free_ = std::max(now, in_free_) + kByteSeconds;
    return in_free_;
  }

  // When a byte that may start at `ready` has gone out over the line; the
  // bytes go out one after another in the order asked.
  double Departure(double ready) {
    if (!paced_) return ready;
    out_free_ = std::max(ready, out_free_) + kByteSeconds;
    return out_free_;
  }

 private:
  static constexpr double kByteSeconds = 10.0 / 9600;  // start, 8 data and stop bits

  bool paced_;
  double in_free_ = 0;
  double out_free_ = 0;
};

}  // namespace sim
