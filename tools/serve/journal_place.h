// Where the journal lives, once per platform (journal_place_posix.cpp,
// journal_place_win32.cpp): what a path names, whether the open database
// is still the file its path names, and whole reads of the 1.0.0 journal
// files that are imported.
#pragma once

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

// The whole file at `path` (UTF-8); empty when it does not exist. False
// when it exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace serve
