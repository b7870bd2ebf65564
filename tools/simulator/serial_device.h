// The real printer's serial port behind the proxy, opened as the link
// library opens a COM port: raw, 9600 baud, 8 data bits, no parity, one stop
// bit, no flow control, and locked against a second opener. Non-blocking, so
// that the proxy waits for it in its one poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "unique_fd.h"

namespace sim {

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
