// The journal's file: appended to, never rewritten, implemented once per
// platform (journal_file_posix.cpp, journal_file_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serve {

class JournalFile {
 public:
  JournalFile() = default;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile();

  // Opens (creating) the file at `path` (UTF-8) for appending; on failure
  // `error` says why. A last line cut short by a crash is ended first, so
  // that the next record starts a line of its own.
  bool Open(const std::string& path, std::string& error);

  // Appends `line` and its "\n" whole; with `durable`, returns only once the
  // system has put it on the disk (fsync, FlushFileBuffers). False when it
  // could not be written.
  bool Append(std::string_view line, bool durable);

  // The file's size: where the next record starts.
  uint64_t size() const { return size_; }

 private:
  bool WriteAll(std::string_view bytes);
  bool Flush();
  bool EndsWithNewline();

  intptr_t handle_ = -1;
  uint64_t size_ = 0;
};

// The whole file at `path` (UTF-8), or from `offset` on; empty when it does
// not exist.
bool ReadFileFrom(const std::string& path, uint64_t offset, std::string& content);

}  // namespace serve
