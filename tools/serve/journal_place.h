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

// True when the database `db` opened at `path` is no longer the file that
// `path` names: moved, renamed or removed while the service runs. SQLite
// goes on committing into such a file without a word.
bool DatabaseMoved(sqlite3* db, const std::string& path);

// The whole file at `path` (UTF-8); empty when it does not exist. False
// when it exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace serve
