// Win32 backend: the delivered Tamblin.dll. The module links KERNEL32 alone,
// so nothing here may call the C run-time.
#include <windows.h>

#include "decimal_text.h"
#include "serial.h"
#include "serial_calls_win32.h"
#include "wire.h"

namespace linklib {
namespace {

// Every system call goes through the table, so that a test can fail each.
constexpr const Win32Calls& sys = kWin32Calls;

HANDLE ToHandle(int32_t handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

// "\\.\COM<n>": the device name that reaches COM10 and beyond as well.
void DeviceName(uint32_t number, char (&name)[18]) {
  static constexpr char kPrefix[] = "\\\\.\\COM";
  uint32_t n = 0;
  for (uint32_t i = 0; i + 1 < sizeof kPrefix; ++i) name[n++] = kPrefix[i];
  n += WriteDecimal(number, name + n);
  name[n] = 0;
}

bool Configure(HANDLE port) {
  DCB dcb;
  for (auto& b : reinterpret_cast<unsigned char(&)[sizeof dcb]>(dcb)) b = 0;
  dcb.DCBlength = sizeof dcb;
  if (!sys.GetCommState(port, &dcb)) return false;
  dcb.BaudRate = wire::kBaudRate;
  dcb.ByteSize = 8;
  dcb.StopBits = ONESTOPBIT;
  dcb.fParity = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fInX = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  // A driver that refuses these leaves the port with its own line settings;
  // the exchange still needs only the read time-out below.
  (void)sys.SetCommState(port, &dcb);

  COMMTIMEOUTS timeouts;
  if (!sys.GetCommTimeouts(port, &timeouts)) return false;
  timeouts.ReadTotalTimeoutConstant = wire::kReadTimeoutMs;
  return sys.SetCommTimeouts(port, &timeouts) != 0;
}

}  // namespace

int32_t OpenSerial(uint32_t number) {
  char name[18];
  DeviceName(number, name);
  HANDLE port = sys.CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE || port == nullptr) return 0;
  if (!Configure(port)) {
    sys.CloseHandle(port);
    return 0;
  }
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(port));
}

int32_t CloseSerial(int32_t handle) { return sys.CloseHandle(ToHandle(handle)) ? 1 : 0; }

void WriteStandardError(const char* text, uint32_t length) {
  HANDLE err = sys.GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    if (!sys.WriteFile(err, text, length, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

uint32_t SerialPort::Write(const uint8_t* data, uint32_t length) {
  DWORD written = 0;
  // Only the count matters: a failed pass that wrote nothing reports 0.
  (void)sys.WriteFile(ToHandle(handle_), data, length, &written, nullptr);
  return written;
}

bool SerialPort::ReadByte(uint8_t& byte) {
  DWORD got = 0;
  return sys.ReadFile(ToHandle(handle_), &byte, 1, &got, nullptr) && got == 1;
}

void SerialPort::Sleep(uint32_t milliseconds) { sys.Sleep(milliseconds); }

void SerialPort::Discard() {
  const HANDLE port = ToHandle(handle_);
  COMMTIMEOUTS kept;
  if (!sys.GetCommTimeouts(port, &kept)) return;
  // These time-outs make a read return at once with what has arrived.
  COMMTIMEOUTS at_once = kept;
  at_once.ReadIntervalTimeout = MAXDWORD;
  at_once.ReadTotalTimeoutMultiplier = 0;
  at_once.ReadTotalTimeoutConstant = 0;
  if (!sys.SetCommTimeouts(port, &at_once)) return;
  uint8_t bytes[256];
  DWORD got = 0;
  while (sys.ReadFile(port, bytes, sizeof bytes, &got, nullptr) && got > 0) {
  }
  (void)sys.SetCommTimeouts(port, &kept);
}

}  // namespace linklib

// The module's load entry: nothing to set up or tear down.
extern "C" BOOL WINAPI DllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
