// The simulator's end of a pseudo-terminal pair; the client opens the slave
// as if it were the printer's serial port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "line_settings.h"
#include "unique_fd.h"

namespace sim {

class PtyMaster {
 public:
  // Opens a pair with the slave in raw mode at 9600 baud, so that a client
  // that never configures the port still gets every byte unchanged. Returns
  // nothing, with the failing step in `error`, when it cannot.
  static std::optional<PtyMaster> Open(std::string& error);

  int fd() const { return master_.get(); }
  // Readable when a client opens or closes the slave.
  int WatchFd() const { return watch_.get(); }
  const std::string& SlavePath() const { return slave_path_; }

  // Whether some process besides the simulator holds the slave open now.
  bool SlaveOpen() const;

  // Reads what is waiting, without blocking; `count` is set for kData.
  // kEmpty also covers a slave that is closed and fully drained: never
  // kHungUp, as clients come and go.
  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t& count) const;

  // Writes without blocking; returns the bytes taken, 0 when the queue to
  // the slave is full, -1 on failure.
  long Write(const uint8_t* data, size_t length) const { return WriteSome(master_.get(), data, length); }

  // Throws away the bytes written to the slave that no client has read, as
  // closing a serial port loses what it received (Linux keeps them for the
  // next opener).
  void DiscardUnread() const;
  // Lifts an exclusive claim (TIOCEXCL) that a client left, as closing a
  // serial port does; on a pty it would keep every later unprivileged client
  // out. Only for a client that is gone: it would let a second opener in.
  void ReleaseExclusive() const;

  // Master and slave share one set of settings on Linux, so this shows what
  // the client applied.
  std::optional<LineSettings> ReadLineSettings() const;

 private:
  PtyMaster(UniqueFd master, UniqueFd slave, UniqueFd watch, std::string slave_path)
      : master_(std::move(master)), slave_(std::move(slave)), watch_(std::move(watch)),
        slave_path_(std::move(slave_path)) {}

  UniqueFd master_;
  UniqueFd slave_;  // the simulator's own hold on the slave
  UniqueFd watch_;  // inotify on the slave's node
  std::string slave_path_;
  mutable int clients_ = 0;  // opens of the slave not yet closed
};

}  // namespace sim
