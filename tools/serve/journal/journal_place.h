// Where the journal lives, once per platform (journal_place_posix.cpp,
// journal_place_win32.cpp; PlaceOfJournal and NothingAt in
// journal_place.cpp, alike on all): what a path names, whether the open database
// is still the file its path names, and the reading of the JSON-lines
// journal files of earlier builds that are imported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

namespace serve {

enum class PathKind {
  kMissing,  // nothing there yet
  kRegular,  // a regular file
  kOther,    // a folder, a FIFO, a device, or what cannot be looked at
};

// What `path` (UTF-8) names, without opening it; `what` says what it is
// when it is no regular file.
PathKind KindOfPath(const std::string& path, std::string& what);

// Whether nothing of a journal is left at `path` (UTF-8): no file, or an
// empty one with no write-ahead log that holds anything.
bool NothingAt(const std::string& path);

// Which file of an open database its path no longer names (DatabaseMoved).
enum class MovedFile {
  kNone,
  kDatabase,       // the database file
  kWriteAheadLog,  // its write-ahead log, the database's path with "-wal"
};

// Whether the database `db` or its write-ahead log is no longer the file
// that its path names: moved, renamed or removed while the service runs.
// SQLite goes on committing into such a file without a word, and what it
// commits there is not found at the next start. Opens neither path: it
// asks the files SQLite holds and looks their names up in their folder.
MovedFile DatabaseMoved(sqlite3* db);

// A file read from its start, a piece at a time, so that a journal of any
// size takes no more memory than the piece; closed when it goes.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens `path` (UTF-8) for reading; false when it cannot be opened.
  bool Open(const std::string& path);
  // Reads up to `size` bytes into `buffer` (at most 1 MiB at a time): the
  // number read, 0 at the end of the file, -1 when it cannot be read.
  int64_t Read(char* buffer, std::size_t size);

 private:
  // The platform's handle: a file descriptor, or a Windows HANDLE; -1 when
  // none is open (INVALID_HANDLE_VALUE is -1 too).
  intptr_t handle_ = -1;
};

}  // namespace serve
