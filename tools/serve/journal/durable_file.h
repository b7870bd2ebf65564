// Small files written durably, once per platform (durable_file_posix.cpp,
// durable_file_win32.cpp): a file made whole (its content into
// "<path>.new", flushed to the disk, renamed over `path`: a power cut
// leaves the old file or the new one, never a part), and writes in place
// into a file kept open, each flushed to the disk before it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serve {

// An open file of the platform (a descriptor or a HANDLE); kNoFile when none.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// The calls a durable write is made of; tests cut them between any two
// bytes. `error` gets why for people ("the disk is full", the system's
// message).
struct DurableFileCalls {
  // Writes `content` into `temporary` (made anew) and flushes it.
  bool (*write_temporary)(const std::string& temporary, std::string_view content, std::string& error);
  // Renames `temporary` over `path` and makes the rename durable.
  bool (*replace)(const std::string& temporary, const std::string& path, std::string& error);
  // Opens the existing file at `path` to write in place.
  bool (*open_existing)(const std::string& path, FileHandle& file, std::string& error);
  // Writes `bytes` at `offset` and flushes them.
  bool (*write_at)(FileHandle file, uint64_t offset, std::string_view bytes, std::string& error);
  void (*close)(FileHandle file);
};

// The platform's own calls.
const DurableFileCalls& PlatformDurableFileCalls();

// Makes the file at `path` (UTF-8) hold `content`, whole or not at all.
inline bool ReplaceFileDurably(const std::string& path, std::string_view content, std::string& error,
                               const DurableFileCalls& calls = PlatformDurableFileCalls()) {
  const std::string temporary = path + ".new";
  return calls.write_temporary(temporary, content, error) && calls.replace(temporary, path, error);
}

}  // namespace serve
