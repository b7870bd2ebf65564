#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal/journal_place.h"
#include "sqlite3.h"

namespace serve {

PathKind KindOfPath(const std::string& path, std::string& what) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return PathKind::kMissing;
    what = std::strerror(errno);
    return PathKind::kOther;
  }
  if (S_ISREG(info.st_mode)) return PathKind::kRegular;
  what = S_ISDIR(info.st_mode)    ? "a folder"
         : S_ISFIFO(info.st_mode) ? "a FIFO"
         : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
         : S_ISSOCK(info.st_mode) ? "a socket"
                                  : "not a regular file";
  return PathKind::kOther;
}

MovedFile DatabaseMoved(sqlite3* db) {
  // The unix VFS compares the open database with what its path names now.
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0) {
    return MovedFile::kDatabase;
  }
  // For the write-ahead log, which it never locks, it keeps no file id and
  // always says unmoved; the log it holds open must at least still be at
  // its name. No log open: nothing in it to lose.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || log == nullptr ||
      log->pMethods == nullptr) {
    return MovedFile::kNone;
  }
  struct stat info {};
  const bool named = stat(sqlite3_filename_wal(sqlite3_db_filename(db, "main")), &info) == 0 && S_ISREG(info.st_mode);
  return named ? MovedFile::kNone : MovedFile::kWriteAheadLog;
}

FileReader::~FileReader() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FileReader::Open(const std::string& path) {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  handle_ = fd;
  return fd >= 0;
}

int64_t FileReader::Read(char* buffer, std::size_t size) {
  if (handle_ < 0) return -1;
  while (true) {
    const ssize_t got = read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

}  // namespace serve
