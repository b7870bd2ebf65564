// The printer's line on a POSIX terminal device: 9600 baud, 8 data bits, one
// stop bit, no parity, raw, no flow control. Shared by the link library's
// POSIX backend and the simulator's proxy, which opens a real printer.
#pragma once

#include <termios.h>

namespace linklib {

inline void ApplyPrinterLine(termios& t) {
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
}

}  // namespace linklib
