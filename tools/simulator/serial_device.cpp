#include "serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "line_settings_posix.h"
#include "quote_text.h"

namespace sim {

std::optional<SerialDevice> SerialDevice::Open(const std::string& path, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = "cannot open the printer's device " + quote_text::SafeText(path) + ": " + strerror(errno);
    return std::nullopt;
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    error = "the printer's device " + quote_text::SafeText(path) + " is in use by another program";
    return std::nullopt;
  }
  termios settings{};
  if (tcgetattr(fd.get(), &settings) != 0) {
    error = quote_text::SafeText(path) + " is not a serial device: " + strerror(errno);
    return std::nullopt;
  }
  comm::ApplyPrinterLine(settings);
  // VMIN 1: with VMIN 0 a non-blocking read of an empty tty returns 0, which
  // could not be told from a hang-up; this way it fails with EAGAIN.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd.get(), TCSANOW, &settings) != 0) {
    error = "cannot set 9600 baud 8N1 on " + quote_text::SafeText(path) + ": " + strerror(errno);
    return std::nullopt;
  }
  // What the printer sent before anyone listened answers nothing of ours.
  tcflush(fd.get(), TCIFLUSH);
  return SerialDevice(std::move(fd), path);
}

}  // namespace sim
