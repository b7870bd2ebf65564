// The platform's serial port, implemented once per platform
// (serial_posix.cpp, serial_win32.cpp). Every platform error is turned into
// a result here; nothing above reads errno or GetLastError.
#pragma once

#include <stdint.h>

#include "port.h"

namespace linklib {

// Opens COM<number> (1 to 255) for exclusive use with the printer's line
// settings and read time-out. Returns the port handle, never 0 for an open
// port; 0 when the port cannot be opened or configured (then nothing stays
// open).
int32_t OpenSerial(uint32_t number);

// Closes an open handle. Returns nonzero when it was closed.
int32_t CloseSerial(int32_t handle);

// Writes `length` bytes of text to the process's standard error stream.
void WriteStandardError(const char* text, uint32_t length);

// The Port of an open handle, for one exchange.
class SerialPort final : public Port {
 public:
  explicit SerialPort(int32_t handle = 0) : handle_(handle) {}
  int32_t handle() const { return handle_; }
  uint32_t Write(const uint8_t* data, uint32_t length) override;
  bool ReadByte(uint8_t& byte) override;
  void Sleep(uint32_t milliseconds) override;
  void Discard() override;

 private:
  int32_t handle_;
};

// The platform's serial ports for a program that holds one open at a time
// (serial_ports.cpp): opened and closed as InitComm and CloseComm do, the
// line on standard error included.
class SerialPorts final : public PortOpener {
 public:
  // Null as well while the port it gave is still open.
  Port* Open(int32_t Port) override;
  bool Close(Port& port) override;

 private:
  SerialPort port_;
};

}  // namespace linklib
