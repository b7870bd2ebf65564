#include "ports.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "line_settings_posix.h"
#include "quote_text.h"

namespace sim {

std::optional<PtyMaster> PtyMaster::Open(std::string& error) {
  const auto fail = [&error](const std::string& step) {
    error = step + ": " + strerror(errno);
    return std::nullopt;
  };
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail("posix_openpt");
  if (grantpt(master.get()) != 0) return fail("grantpt");
  if (unlockpt(master.get()) != 0) return fail("unlockpt");
  const char* name = ptsname(master.get());
  if (name == nullptr) return fail("ptsname");
  std::string slave_path = name;

  // The simulator keeps the slave open itself: a client's exclusive claim
  // (TIOCEXCL) outlives its close on a pty, and only an fd opened before the
  // claim can lift it. The master then never sees a hang-up, so clients are
  // counted by their opens and closes of the slave's node instead.
  UniqueFd slave(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave) return fail("open " + slave_path);
  termios settings{};
  if (tcgetattr(slave.get(), &settings) != 0) return fail("tcgetattr");
  linklib::ApplyPrinterLine(settings);
  if (tcsetattr(slave.get(), TCSANOW, &settings) != 0) return fail("tcsetattr");
  UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch || inotify_add_watch(watch.get(), slave_path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    return fail("inotify " + slave_path);
  }

  int flags = fcntl(master.get(), F_GETFL);
  if (flags < 0 || fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl O_NONBLOCK");
  return PtyMaster(std::move(master), std::move(slave), std::move(watch), std::move(slave_path));
}

bool PtyMaster::SlaveOpen(bool& emptied) const {
  emptied = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ReadSome(watch_.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++clients_;
      if ((event->mask & IN_CLOSE) && clients_ > 0 && --clients_ == 0) emptied = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return clients_ > 0;
}

ReadStatus PtyMaster::Read(uint8_t* buffer, size_t capacity, size_t& count) const {
  const ReadStatus status = ReadAvailable(master_.get(), buffer, capacity, count);
  return status == ReadStatus::kHungUp ? ReadStatus::kEmpty : status;
}

void PtyMaster::DiscardUnread() const { tcflush(slave_.get(), TCIFLUSH); }

void PtyMaster::ReleaseExclusive() const { ioctl(slave_.get(), TIOCNXCL); }

std::optional<LineSettings> PtyMaster::ReadLineSettings() const {
  termios settings{};
  if (tcgetattr(master_.get(), &settings) != 0) return std::nullopt;
  return LineSettingsOf(settings);
}

std::optional<SerialDevice> SerialDevice::Open(const std::string& path, std::string& error) {
  const std::string shown = quote_text::SafeText(path);
  const auto fail = [&error](const std::string& reason) {
    error = reason;
    return std::nullopt;
  };
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail("cannot open the printer's device " + shown + ": " + strerror(errno));
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail("the printer's device " + shown + " is in use by another program");
  }
  termios settings{};
  if (tcgetattr(fd.get(), &settings) != 0) return fail(shown + " is not a serial device: " + strerror(errno));
  linklib::ApplyPrinterLine(settings);
  // VMIN 1: with VMIN 0 a non-blocking read of an empty tty returns 0, which
  // could not be told from a hang-up; this way it fails with EAGAIN.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd.get(), TCSANOW, &settings) != 0) {
    return fail("cannot set 9600 baud 8N1 on " + shown + ": " + strerror(errno));
  }
  // What the printer sent before anyone listened answers nothing of ours.
  tcflush(fd.get(), TCIFLUSH);
  return SerialDevice(std::move(fd), path);
}

}  // namespace sim
