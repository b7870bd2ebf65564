// The system calls of the Win32 serial backend, all made through one table
// so that a test can make any of them fail. Tamblin.dll links KERNEL32's own
// functions (serial_calls_win32.cpp); a test program links a scripted table
// of the same name in their place.
#pragma once

#include <windows.h>

namespace linklib {

// Each entry takes and returns what the KERNEL32 function of its name does.
struct Win32Calls {
  HANDLE (*CreateFileA)(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                        DWORD flags, HANDLE model);
  BOOL (*GetCommState)(HANDLE port, DCB* dcb);
  BOOL (*SetCommState)(HANDLE port, DCB* dcb);
  BOOL (*GetCommTimeouts)(HANDLE port, COMMTIMEOUTS* timeouts);
  BOOL (*SetCommTimeouts)(HANDLE port, COMMTIMEOUTS* timeouts);
  BOOL (*CloseHandle)(HANDLE handle);
  HANDLE (*GetStdHandle)(DWORD which);
  BOOL (*ReadFile)(HANDLE file, void* buffer, DWORD count, DWORD* got, OVERLAPPED* overlapped);
  BOOL (*WriteFile)(HANDLE file, const void* data, DWORD count, DWORD* written, OVERLAPPED* overlapped);
  void (*Sleep)(DWORD milliseconds);
};

extern const Win32Calls kWin32Calls;

}  // namespace linklib
