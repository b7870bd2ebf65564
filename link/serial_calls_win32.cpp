// KERNEL32's own functions behind the Win32 backend's table. Each entry is a
// function of this module, not the import's address, so the table is a
// constant of the image: the module runs no constructors.
#include "serial_calls_win32.h"

namespace linklib {

constinit const Win32Calls kWin32Calls = {
    [](LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
       HANDLE model) { return ::CreateFileA(name, access, share, security, disposition, flags, model); },
    [](HANDLE port, DCB* dcb) { return ::GetCommState(port, dcb); },
    [](HANDLE port, DCB* dcb) { return ::SetCommState(port, dcb); },
    [](HANDLE port, COMMTIMEOUTS* timeouts) { return ::GetCommTimeouts(port, timeouts); },
    [](HANDLE port, COMMTIMEOUTS* timeouts) { return ::SetCommTimeouts(port, timeouts); },
    [](HANDLE handle) { return ::CloseHandle(handle); },
    [](DWORD which) { return ::GetStdHandle(which); },
    [](HANDLE file, void* buffer, DWORD count, DWORD* got, OVERLAPPED* overlapped) {
      return ::ReadFile(file, buffer, count, got, overlapped);
    },
    [](HANDLE file, const void* data, DWORD count, DWORD* written, OVERLAPPED* overlapped) {
      return ::WriteFile(file, data, count, written, overlapped);
    },
    [](DWORD milliseconds) { ::Sleep(milliseconds); },
};

}  // namespace linklib
