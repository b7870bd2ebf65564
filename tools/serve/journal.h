// The journal: a SQLite database that this service alone holds. Each
// record is one transaction: an attempt's "accepted" committed durably
// before the port opens, each command as it returns, its end committed
// durably. An attempt accepted and never finished was cut off: in doubt,
// until an operator settles it, in a record of its own committed durably.
// The order of attempts is the order of their commits, whatever the clock
// says. Every member but Open may be called from any thread: each holds
// the connection's own lock for all it does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal_lines.h"

struct sqlite3;

namespace serve {

// The database's name beside the program, when the settings name none.
inline constexpr const char* kJournalFileName = "kelvora-serve.db";
// What kelvora-serve 1.0.0 kept beside the program.
inline constexpr const char* kLinesJournalFileName = "kelvora-serve-journal.jsonl";

// Where the journal is and what an older service left to import into it.
struct JournalPlace {
  std::string database;
  // 1.0.0's JSON lines files that exist, oldest day first.
  std::vector<std::string> imports;
};

// The place for the `Journal` setting: a database, or a 1.0.0 journal
// ("*.jsonl", or a name holding "{date}") whose files are imported into
// kelvora-serve.db in its folder; beside a database, the 1.0.0 journal of
// its folder is imported.
JournalPlace PlaceOfJournal(const std::string& setting);

// One receipt of the recent list.
struct ReceiptSummary {
  std::string id;
  std::string time;
  ReceiptState state = ReceiptState::kQueued;
  std::optional<Resolution> resolution;  // as JournalReceipt's
};

// Whether an attempt leaves its id free for a new one: it sent nothing, or
// an operator settled it as not printed.
bool LeavesIdFree(ReceiptState state, const std::optional<Resolution>& resolution);

// What became of settling an id (Journal::Resolve).
enum class Resolving : uint8_t {
  kResolved,        // committed durably
  kUnknown,         // no receipt has the id
  kNotInDoubt,      // its attempt that counts finished
  kResolvedBefore,  // its attempt that counts was settled already
  kFailed,          // `error`: the journal could not be read or written; nothing changed
};

// An attempt as the journal has it; `finished` false while it is printing
// or when it was cut off.
struct StoredReceipt {
  int64_t attempt = 0;
  bool finished = false;
  JournalReceipt receipt;
};

class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // Opens the database at `place.database` (UTF-8) for this service alone,
  // creating it when there is nothing there yet and then importing
  // `place.imports` into it. False, with a message for people, when the
  // path names no regular file, another service holds the database, or it
  // cannot be opened or read; `held` tells the second case.
  bool Open(const JournalPlace& place, std::string& error, bool* held = nullptr);
  // Receipts imported when the database was made by this Open.
  std::size_t imported() const { return imported_; }

  // The attempt of `id` that counts (its last one, or the one that may have
  // sent something). False when the id is unknown (`error` empty) or the
  // journal cannot be read (`error` says why).
  bool Find(std::string_view id, StoredReceipt& stored, std::string& error);

  // The ids received at `since` or later (milliseconds since 1970; every
  // one when none), at most `limit` of the most recent, newest first.
  bool Recent(std::optional<int64_t> since, std::size_t limit, std::vector<ReceiptSummary>& recent,
              std::string& error);

  // A new attempt, committed durably; `attempt` names it for the records
  // that follow. Refused when the id's attempt that counts may have sent
  // something. False, with nothing committed, when it cannot be written.
  bool Accept(const JournalReceipt& receipt, int64_t& attempt, std::string& error);
  // The attempt's command at `position`, committed as it comes (it outlives
  // a crash of the service; the end of the receipt makes it durable).
  bool AddCommand(int64_t attempt, int32_t position, const CommandOutcome& command, std::string& error);
  // The attempt's end, committed durably.
  bool Finish(int64_t attempt, ReceiptState state, std::string& error);
  // Settles the attempt of `id` that counts, when it is in doubt, as
  // `resolution` says, committed durably; `stored` gets the attempt as it
  // stands after, or as it stood when it is not settled now.
  Resolving Resolve(std::string_view id, const Resolution& resolution, StoredReceipt& stored, std::string& error);

  // True when the database file or its write-ahead log was moved or
  // removed since it was opened, with `why` for people: nothing written
  // from then on would be found at the next start.
  bool Moved(std::string& why);

  // Every attempt received at `since` or later, in the order of their
  // commits, as the JSON lines of 1.0.0, an attempt settled with its
  // "resolved" record after its commands; `write` takes each line with its
  // "\n" and returns false to stop.
  bool Export(std::optional<int64_t> since, const std::function<bool(std::string_view)>& write, std::string& error);

  const std::string& path() const { return path_; }

 private:
  // A command (at `position`) or an attempt's end (position -1).
  struct PendingRecord {
    int64_t attempt = 0;
    int32_t position = -1;
    CommandOutcome command;
    ReceiptState state = ReceiptState::kInDoubt;
  };
  bool Execute(const char* sql, std::string& error);
  bool CreateAndImport(const JournalPlace& place, std::string& error);
  bool WritePending(std::string& error);
  // The records still pending, in one transaction of their own.
  bool CommitPending(std::string& error);
  std::string Held() const;
  bool Commit(std::string& error);
  std::string Failure(std::string_view doing);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::size_t imported_ = 0;
  // Records whose commit failed, written again before the next record.
  std::vector<PendingRecord> pending_;
};

}  // namespace serve
