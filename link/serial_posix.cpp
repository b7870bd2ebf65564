// POSIX termios backend: native builds, the tools and the fast tests.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "line_settings_posix.h"
#include "serial.h"
#include "serial_calls_posix.h"
#include "wire.h"

namespace linklib {
namespace {

// Every system call goes through the table, so that a test can fail each.
constexpr const PosixCalls& sys = kPosixCalls;

// COMn is /dev/ttyS<n-1> unless TAMBLIN_COM<n> names another device.
void DevicePath(uint32_t number, char* path, size_t size) {
  char name[16];
  snprintf(name, sizeof name, "TAMBLIN_COM%u", number);
  const char* chosen = getenv(name);
  if (chosen != nullptr && chosen[0] != 0) {
    snprintf(path, size, "%s", chosen);
  } else {
    snprintf(path, size, "/dev/ttyS%u", number - 1);
  }
}

// A single-byte read gives up after the read time-out (VTIME counts tenths).
void ApplyReadTimeout(termios& t) {
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = static_cast<cc_t>(wire::kReadTimeoutMs / 100);
}

int CloseRetryingNothing(int fd) {
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  return sys.close(fd);
}

// Closes a port that this library holds exclusively. The exclusive flag
// stays on the device after the close (on a pseudo-terminal as long as its
// other side lives), and would keep every later unprivileged open out.
int CloseHeldPort(int fd) {
  (void)sys.ioctl(fd, TIOCNXCL, nullptr);
  return CloseRetryingNothing(fd);
}

}  // namespace

int32_t OpenSerial(uint32_t number) {
  char path[4096];
  DevicePath(number, path, sizeof path);

  // Without O_NONBLOCK the open of a serial line waits for its carrier,
  // for ever on a printer that never raises it; CLOCAL below makes the
  // blocking reads and writes that follow ignore it.
  int fd = sys.open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  // The handle 0 means "no port": keep open ports off the low descriptors.
  if (fd < 3) {
    const int moved = sys.fcntl(fd, F_DUPFD_CLOEXEC, 3);
    CloseRetryingNothing(fd);
    if (moved < 0) return 0;
    fd = moved;
  }

  // TIOCEXCL does not stop a second open by a privileged process, so the
  // port is also locked; either one taken by another opener fails the open.
  if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0 || sys.ioctl(fd, TIOCEXCL, nullptr) != 0) {
    CloseRetryingNothing(fd);
    return 0;
  }
  termios t{};
  if (sys.tcgetattr(fd, &t) != 0) {
    CloseHeldPort(fd);
    return 0;
  }

  termios wanted = t;
  ApplyPrinterLine(wanted);
  ApplyReadTimeout(wanted);
  if (sys.tcsetattr(fd, TCSANOW, &wanted) != 0) {
    // The driver refused the line settings: the port keeps its own, but the
    // read time-out is still required.
    ApplyReadTimeout(t);
    if (sys.tcsetattr(fd, TCSANOW, &t) != 0) {
      CloseHeldPort(fd);
      return 0;
    }
  }

  // DTR and RTS dropped; a device without modem lines (a pseudo-terminal)
  // has none to drop.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)sys.ioctl(fd, TIOCMBIC, &lines);

  // The exchange relies on blocking writes and on VTIME for its reads.
  const int flags = sys.fcntl(fd, F_GETFL, 0);
  if (flags < 0 || sys.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    CloseHeldPort(fd);
    return 0;
  }
  return fd;
}

int32_t CloseSerial(int32_t handle) {
  if (handle < 0) return 0;
  return CloseHeldPort(handle) == 0 ? 1 : 0;
}

void WriteStandardError(const char* text, uint32_t length) {
  while (length > 0) {
    const ssize_t n = sys.write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<uint32_t>(n);
  }
}

uint32_t SerialPort::Write(const uint8_t* data, uint32_t length) {
  for (;;) {
    const ssize_t n = sys.write(handle_, data, length);
    if (n >= 0) return static_cast<uint32_t>(n);
    if (errno != EINTR) return 0;
  }
}

bool SerialPort::ReadByte(uint8_t& byte) {
  for (;;) {
    const ssize_t n = sys.read(handle_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;  // the read time-out passed, or the read failed
  }
}

void SerialPort::Sleep(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (sys.nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void SerialPort::Discard() {
  // Without blocking for a moment: what the line holds now, and no more.
  const int flags = sys.fcntl(handle_, F_GETFL, 0);
  if (flags < 0 || sys.fcntl(handle_, F_SETFL, flags | O_NONBLOCK) != 0) return;
  uint8_t bytes[256];
  for (;;) {
    const ssize_t got = sys.read(handle_, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  (void)sys.fcntl(handle_, F_SETFL, flags);
}

}  // namespace linklib
