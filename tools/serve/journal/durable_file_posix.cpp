/*
 * Makes file writes durable through POSIX calls, handed out as one table of functions. To replace
 * a file whole, a caller first writes and flushes the temporary, then renames it; the folder is
 * flushed after the rename. To write in place, it opens the file once, writes at offsets and
 * closes the handle itself. Nothing is shared between calls but the descriptor the caller holds.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "journal/durable_file.h"

namespace serve {
namespace {

std::string Why(int code) { return code == ENOSPC || code == EDQUOT ? "the disk is full" : std::strerror(code); }

bool WriteTemporary(const std::string& temporary, std::string_view content, std::string& error) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Why(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a full disk, so the loop cannot spin without progress.
    if (wrote <= 0) {
      error = Why(wrote < 0 ? errno : ENOSPC);
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (fsync(fd) != 0) {
    // The reason is taken before close, which may change errno.
    error = Why(errno);
    close(fd);
    return false;
  }
  if (close(fd) == 0) return true;
  error = Why(errno);
  return false;
}

bool Replace(const std::string& temporary, const std::string& path, std::string& error) {
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = Why(errno);
    return false;
  }
  // The rename lives in the folder: it is durable once the folder is.
  const std::size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = Why(errno);
    return false;
  }
  // When this fails the new file is already in place, only not known to be durable.
  const bool synced = fsync(fd) == 0;
  if (!synced) error = Why(errno);
  close(fd);
  return synced;
}

bool OpenExisting(const std::string& path, FileHandle& file, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = Why(errno);
    return false;
  }
  file = fd;
  return true;
}

bool WriteAt(FileHandle file, uint64_t offset, std::string_view bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // After a short write the rest goes on where it stopped: 100 bytes at 512 with 60 written
    // continue with 40 at 572.
    const ssize_t wrote = pwrite(static_cast<int>(file), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = Why(wrote < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (fdatasync(static_cast<int>(file)) == 0) return true;
  error = Why(errno);
  return false;
}

void Close(FileHandle file) { close(static_cast<int>(file)); }

constexpr DurableFileCalls kPosixCalls{&WriteTemporary, &Replace, &OpenExisting, &WriteAt, &Close};

}  // namespace

const DurableFileCalls& PlatformDurableFileCalls() { return kPosixCalls; }

}  // namespace serve
