/*
 * Reads a settings file on Windows into the caller's area, for ANSI and UTF-16 paths by one shared
 * template. The path's attributes are checked first, then the file is opened, its handle type
 * checked, and its bytes read in a loop. A missing file, a read one and an unreadable one give
 * different states, and an unreadable one carries its reason as text.
 */
#include <windows.h>

#include "settings_file.h"
#include "settings_file_win32.h"
#include "text_area.h"

namespace {

using receipt::UnreadableSettingsFile;

receipt::SettingsFileRead UnreadableFromError(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) return UnreadableSettingsFile("no right to read it");
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return UnreadableSettingsFile("another program holds it open");
  }
  receipt::FixedText<sizeof receipt::SettingsFileRead::why> why;
  why.Append("Windows error ");
  // A DWORD widens to int64_t without turning negative: error 1117 gives "Windows error 1117".
  why.AppendDecimal(error);
  return UnreadableSettingsFile(why.View());
}

// Closes a handle on every way out.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    // CreateFile reports failure with INVALID_HANDLE_VALUE, not null, so a failed open closes
    // nothing.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The file functions for a path in the ANSI code page, as the library names
// its files, and for one in UTF-16, as a program that keeps Unicode paths does.
DWORD AttributesOf(const char* path) { return GetFileAttributesA(path); }
DWORD AttributesOf(const wchar_t* path) { return GetFileAttributesW(path); }
HANDLE OpenForReading(const char* path) {
  // Sharing for reading and writing lets the open succeed while an editor still has the file open
  // for writing.
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
HANDLE OpenForReading(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Char selects the overloads of AttributesOf and OpenForReading; all other steps are common to
// both path kinds.
template <typename Char>
receipt::SettingsFileRead ReadRegularFile(const Char* path, char* area, std::size_t capacity) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only these two errors yield the default state, kMissing; any other failure must stay
    // distinguishable from an absent file.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return UnreadableFromError(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return UnreadableSettingsFile("it is a folder");
  const FileHandle file(OpenForReading(path));
  if (file.get() == INVALID_HANDLE_VALUE) return UnreadableFromError(GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return UnreadableSettingsFile("it is a device or a pipe, not a regular file");
  }
  receipt::SettingsFileRead read;
  read.state = receipt::SettingsFileRead::State::kRead;
  while (read.size < capacity) {
    DWORD got = 0;
    const std::size_t left = capacity - read.size;
    // ReadFile counts in a DWORD, so a size_t remainder is capped before the cast: 65537 bytes
    // left are asked for as 65536, then 1.
    const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
    if (!ReadFile(file.get(), area + read.size, chunk, &got, nullptr)) return UnreadableFromError(GetLastError());
    // Success with zero bytes is the end of the file; a longer file stops at `capacity` instead,
    // still as kRead.
    if (got == 0) break;
    read.size += got;
  }
  return read;
}

}  // namespace

namespace platform {

receipt::SettingsFileRead ReadSettingsFile(const char* path, char* area, std::size_t capacity) {
  return ReadRegularFile(path, area, capacity);
}

receipt::SettingsFileRead ReadSettingsFileWide(const wchar_t* path, char* area, std::size_t capacity) {
  return ReadRegularFile(path, area, capacity);
}

}  // namespace platform
