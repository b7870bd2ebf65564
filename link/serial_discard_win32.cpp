#include <windows.h>

#include "serial_calls_win32.h"
#include "serial_discard.h"

namespace linklib {

void DiscardInput(int32_t handle) {
  const Win32Calls& sys = kWin32Calls;
  const HANDLE port = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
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
