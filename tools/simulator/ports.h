// The two ports that the simulator serves: its end of a pseudo-terminal pair,
// whose slave the client opens as if it were the printer's serial port, and
// behind the proxy the real printer's serial device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "files.h"
#include "line_settings.h"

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

  // Whether some process besides the simulator holds the slave open now;
  // `emptied` is set when its last client closed it since the last look,
  // even if another has opened it again since or the client opened and
  // closed it between two looks.
  bool SlaveOpen(bool& emptied) const;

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

// The real printer's serial port, opened as the link library opens a COM
// port: raw, 9600 baud, 8 data bits, no parity, one stop bit, no flow
// control, and locked against a second opener. Non-blocking, so that the
// proxy waits for it in its one poll.
class SerialDevice {
 public:
  // Returns nothing, with the path and the reason in `error`, when the
  // device cannot be opened, is in use or is no serial device.
  static std::optional<SerialDevice> Open(const std::string& path, std::string& error);

  int fd() const { return fd_.get(); }
  const std::string& Path() const { return path_; }

  // kHungUp: the device went away, as an unplugged adapter does.
  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t& count) const {
    return ReadAvailable(fd_.get(), buffer, capacity, count);
  }

  // Returns the bytes taken, 0 when the device's queue is full, -1 on failure.
  long Write(const uint8_t* data, size_t length) const { return WriteSome(fd_.get(), data, length); }

 private:
  SerialDevice(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
};

}  // namespace sim
