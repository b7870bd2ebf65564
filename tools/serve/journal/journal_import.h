// The import of the JSON-lines journal of earlier builds into a new
// database, read a line at a time: its memory stays the same whatever the
// size of the files, and each record goes to the database as it is read.
//
// Each attempt takes the commands and the end recorded for its id after its
// accepted record, whatever other records come between. One accepted and
// never finished was cut off: in doubt. A line that is no whole record is
// damaged: it is reported and passed over, but for a whole record that its
// end holds (a line cut short by a crash and continued by the next record).
// A command or finished record of an id that has no attempt open shows that
// its accepted record was damaged and that something may have been sent:
// it opens an attempt in doubt for its id, which is never sent again until
// an operator settles it, whatever its end says. Such an attempt has the
// time and the port of the nearest accepted record before it (else after
// it, else the import's time and COM1), and for its receipt an object that
// no receipt posted is, so that a post of its id is refused as another
// receipt. A "resolved" record is passed over: earlier builds knew none, and the
// attempt it follows is read in doubt. The attempt of an id that counts is
// the last one that may have sent something, else the last of all,
// whatever order the files give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace serve {

// The longest line read whole; the end of a longer one is still looked at
// for a record.
inline constexpr std::size_t kMaxImportLineBytes = std::size_t{4} << 20;

// What the import tells as it reads: a damaged line, or an id taken in
// doubt for its records after a damaged one.
struct ImportNote {
  enum class Kind : uint8_t { kDamagedLine, kIdInDoubt };
  Kind kind = Kind::kDamagedLine;
  std::string file;
  uint64_t line = 0;  // from 1
  std::string id;     // kIdInDoubt's
  std::string text;   // for people, naming the file and the line
};

enum class Importing : uint8_t {
  kImported,
  kUnreadable,  // a file is no regular file or cannot be read: `error` says which
  kNotWritten,  // the database refused a write: `error` is what `write_failure` said then
};

// Imports `files` (UTF-8 paths, oldest first) into `db`, a new journal with
// its tables and no receipt yet, inside a transaction that the caller holds
// and ends. `report` hears every note; `write_failure` gives the message for
// a failed write while SQLite still holds its reason. `imported` counts the
// receipts. Nothing is kept in memory for each receipt: what the import
// keeps for each attempt open lives in a TEMP table, emptied at the end.
Importing ImportJournalFiles(sqlite3* db, const std::vector<std::string>& files,
                             const std::function<void(const ImportNote&)>& report,
                             const std::function<std::string()>& write_failure, std::size_t& imported,
                             std::string& error);

}  // namespace serve
