/*
 * Appends lines to a journal file through a Win32 handle and reads such a file back from a byte
 * offset. Open has to succeed first: it fetches the size and ends a last line that was cut short,
 * so that Append starts on a fresh line. Append adds the newline, hands the bytes to WriteAll and,
 * for a durable line, waits for Flush. The handle and the running size are the state these methods
 * share; ReadFileFrom works on a handle of its own.
 */
#include <windows.h>

#include <string>

#include "journal_file.h"
#include "wide_path_win32.h"

namespace serve {
namespace {

HANDLE ToHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string LastErrorText() { return "Windows error " + std::to_string(GetLastError()); }

}  // namespace

JournalFile::~JournalFile() {
  // -1 stands for no open file, and is also the value of INVALID_HANDLE_VALUE.
  if (handle_ != -1) CloseHandle(ToHandle(handle_));
}

bool JournalFile::Open(const std::string& path, std::string& error) {
  // Read access as well: the last byte tells a line cut short.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  // Stored before the steps that can still fail, so the destructor closes the file after a failed
  // Open as well.
  handle_ = reinterpret_cast<intptr_t>(file);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    error = LastErrorText();
    return false;
  }
  size_ = static_cast<uint64_t>(size.QuadPart);
  // A file ending in half a record gets a newline, so the next record does not run on from it. The
  // half line then fails to parse on its own, and no later record is lost with it.
  if (!EndsWithNewline() && !(WriteAll("\n") && Flush())) {
    error = LastErrorText();
    return false;
  }
  return true;
}

bool JournalFile::EndsWithNewline() {
  if (size_ == 0) return true;
  OVERLAPPED at{};
  // The offset goes in as two 32-bit halves: for a size of 0x100000001 the last byte is at
  // 0x100000000, so Offset is 0 and OffsetHigh is 1.
  at.Offset = static_cast<DWORD>((size_ - 1) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>((size_ - 1) >> 32);
  char last = 0;
  DWORD got = 0;
  return ReadFile(ToHandle(handle_), &last, 1, &got, &at) && got == 1 && last == '\n';
}

bool JournalFile::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    // WriteFile takes a 32-bit count, so large input goes out in pieces of at most 256 MiB: 600
    // MiB takes 256, 256 and 88 when each write is complete.
    const auto chunk = static_cast<DWORD>(bytes.size() > 0x10000000u ? 0x10000000u : bytes.size());
    if (!WriteFile(ToHandle(handle_), bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    // Counted per write, so size_ includes the bytes that reached the file before a later write
    // failed.
    size_ += wrote;
    bytes.remove_prefix(wrote);
  }
  return true;
}

bool JournalFile::Flush() { return FlushFileBuffers(ToHandle(handle_)) != 0; }

bool JournalFile::Append(std::string_view line, bool durable) {
  if (handle_ == -1) return false;
  std::string whole(line);
  whole += '\n';
  return WriteAll(whole) && (!durable || Flush());
}

bool ReadFileFrom(const std::string& path, uint64_t offset, std::string& content) {
  content.clear();
  // Write sharing is needed to read a journal that is still open for appending; without it the
  // open fails with a sharing violation.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
  char buffer[65536];
  DWORD got = 0;
  while (ok && (ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return ok;
}

}  // namespace serve
