/*
 * Makes file writes durable through Win32 calls, handed out as one table of functions. A whole
 * file is written and flushed under a temporary name, then moved over the old one. In-place writes
 * go through a handle that the caller keeps open and closes, each flushed before it returns.
 */
#include <windows.h>

#include "journal/durable_file.h"
#include "platform/wide_path_win32.h"

namespace serve {
namespace {

std::string Why(DWORD code) {
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return "the disk is full";
  return "Windows error " + std::to_string(code);
}

bool WriteTemporary(const std::string& temporary, std::string_view content, std::string& error) {
  // Share mode 0 keeps others from opening the file while it is half written; CREATE_ALWAYS
  // empties one left by an earlier try.
  const HANDLE file = CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Why(GetLastError());
    return false;
  }
  DWORD wrote = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr) != 0 &&
            wrote == content.size();
  if (!ok) error = Why(wrote == content.size() ? GetLastError() : ERROR_DISK_FULL);
  if (ok && !FlushFileBuffers(file)) {
    error = Why(GetLastError());
    ok = false;
  }
  // Closed on failure too, and before the rename, which this unshared handle would block.
  CloseHandle(file);
  return ok;
}

bool Replace(const std::string& temporary, const std::string& path, std::string& error) {
  // Write-through: the call returns once the rename is on the disk.
  if (MoveFileExW(WidePath(temporary).c_str(), WidePath(path).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  error = Why(GetLastError());
  return false;
}

bool OpenExisting(const std::string& path, FileHandle& file, std::string& error) {
  // Others may read and write meanwhile, but without FILE_SHARE_DELETE the file cannot be renamed,
  // deleted or replaced until this handle is closed.
  const HANDLE opened = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    error = Why(GetLastError());
    return false;
  }
  file = reinterpret_cast<FileHandle>(opened);
  return true;
}

bool WriteAt(FileHandle file, uint64_t offset, std::string_view bytes, std::string& error) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  // The handle is not opened for overlapped use, so this only carries the position and WriteFile
  // still waits. Offset 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD wrote = 0;
  if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, &at) || wrote != bytes.size()) {
    error = Why(wrote == bytes.size() ? GetLastError() : ERROR_DISK_FULL);
    return false;
  }
  if (FlushFileBuffers(handle)) return true;
  error = Why(GetLastError());
  return false;
}

void Close(FileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

constexpr DurableFileCalls kWin32Calls{&WriteTemporary, &Replace, &OpenExisting, &WriteAt, &Close};

}  // namespace

const DurableFileCalls& PlatformDurableFileCalls() { return kWin32Calls; }

}  // namespace serve
