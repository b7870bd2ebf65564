/*
 * Appends lines to a regular file through one descriptor, and reads files back from an offset.
 * Open comes first: it sets the descriptor and the size that the other members rely on. Append
 * then goes through WriteAll, which keeps the size in step, and through Flush when the line must
 * be durable.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal_file.h"

namespace serve {

JournalFile::~JournalFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool JournalFile::Open(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Kept before the checks below, so that the destructor closes the descriptor when one of them
  // fails.
  handle_ = fd;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  if (!EndsWithNewline() && !(WriteAll("\n") && Flush())) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool JournalFile::EndsWithNewline() {
  // An empty file counts as ended, or a new one would start with a blank line.
  if (size_ == 0) return true;
  char last = 0;
  return pread(static_cast<int>(handle_), &last, 1, static_cast<off_t>(size_ - 1)) == 1 && last == '\n';
}

bool JournalFile::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    // A write may take only a part: with 60 of 100 bytes taken, size_ grows by 60 and the loop
    // goes on with the other 40.
    size_ += static_cast<uint64_t>(wrote);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool JournalFile::Flush() {
  int done = 0;
  do {
    done = fsync(static_cast<int>(handle_));
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

bool JournalFile::Append(std::string_view line, bool durable) {
  if (handle_ < 0) return false;
  // One write for the line and its end, so that a crash cuts at most the
  // last line.
  std::string whole(line);
  whole += '\n';
  return WriteAll(whole) && (!durable || Flush());
}

bool ReadFileFrom(const std::string& path, uint64_t offset, std::string& content) {
  content.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char buffer[65536];
  auto at = static_cast<off_t>(offset);
  bool ok = true;
  while (true) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero is the end of the file, also for an offset past it; after an error, content keeps
      // what was read before.
      ok = got == 0;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  close(fd);
  return ok;
}

}  // namespace serve
