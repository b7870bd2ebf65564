// The journal: a SQLite database that this service alone holds. Each
// record is one transaction: an attempt's "accepted" committed durably
// before the port opens, each command as it returns, its end committed
// durably. An attempt accepted and never finished was cut off: in doubt,
// until an operator settles it, in a record of its own committed durably.
// The order of attempts is the order of their commits, whatever the clock
// says. Every member but Open may be called from any thread: each holds
// the connection's own lock for all it does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_lines.h"
#include "journal/journal_seal.h"
#include "journal/sqlite_db.h"

namespace serve {

// The database's name beside the program, when the settings name none.
inline constexpr const char* kJournalFileName = "kelvora-serve.db";
// The JSON-lines journal that earlier builds kept beside the program.
inline constexpr const char* kLinesJournalFileName = "kelvora-serve-journal.jsonl";

// Where the journal is and what an older service left to import into it.
struct JournalPlace {
  std::string database;
  // The JSON-lines journal's files that exist, oldest day first.
  std::vector<std::string> imports;
};

// The place for the `Journal` setting: a database, or the JSON-lines journal
// of earlier builds ("*.jsonl", or a name holding "{date}") whose files are
// imported into kelvora-serve.db in its folder; beside a database, the
// JSON-lines journal of its folder is imported.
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

// How a start treats the journal against its seal and its own check.
struct JournalOpening {
  // --accept-journal: a journal that would be refused is opened all the
  // same, and that decision is recorded in it.
  bool accept_anyway = false;
  // --check: the verdict alone; nothing is made or written, and the
  // database is left open for reading (--export) even when refused.
  bool check_only = false;
  // The seal's file calls (tests cut its writes).
  const DurableFileCalls* seal_calls = &PlatformDurableFileCalls();
  // Told each damaged line of an import as it is met; standard error when
  // none is given.
  std::function<void(const std::string&)> warn;
};

// What became of Open.
enum class Opened : uint8_t {
  kOpen,
  // The journal cannot be shown to hold every receipt it accepted (gone,
  // replaced, older than its seal, damaged): nothing may be printed from
  // it. `error` says what happened and what to do.
  kRefused,
  // It cannot be opened at all, or another service holds it.
  kFailed,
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
  // The same, held against the journal's seal and checked whole first:
  // `notes` gets what a start did on its own (a seal made or brought up to
  // date, a refusal overridden), for the log.
  Opened Open(const JournalPlace& place, const JournalOpening& how, std::string& error,
              std::vector<std::string>& notes, bool* held = nullptr);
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

  // Every attempt that counts, is in doubt (never finished, or ended so) and
  // no operator settled: each receipt in doubt, however old, newest first,
  // with its commands. The one being printed is among them.
  bool InDoubt(std::vector<JournalReceipt>& in_doubt, std::string& error);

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
  // commits, as the JSON lines of earlier builds, an attempt settled with its
  // "resolved" record after its commands; `write` takes each line with its
  // "\n" and returns false to stop.
  bool Export(std::optional<int64_t> since, const std::function<bool(std::string_view)>& write, std::string& error);

  const std::string& path() const { return path_; }
  const std::string& seal_path() const { return seal_path_; }
  // Receipts (attempts) the journal holds.
  int64_t receipts() const { return receipts_; }
  // True once a read or write found the database damaged: nothing it says
  // can be trusted until it is mended.
  bool damaged() const { return damaged_.load(); }

 private:
  // A command (at `position`) or an attempt's end (position -1).
  struct PendingRecord {
    int64_t attempt = 0;
    int32_t position = -1;
    CommandOutcome command;
    ReceiptState state = ReceiptState::kInDoubt;
  };
  // Runs `sql`; false with the failure as a write's when it fails.
  bool Execute(const char* sql, std::string& error);
  // What could not be written yet of the attempt `stored`, known all the
  // same.
  void AddPending(StoredReceipt& stored) const;
  bool CreateAndImport(const JournalPlace& place, std::string& error);
  bool WritePending(std::string& error);
  // The records still pending, in one transaction of their own.
  bool CommitPending(std::string& error);
  // The same, reaching the system at once but not flushed to the disk.
  bool CommitPendingUnflushed(std::string& error);
  std::string Held() const;
  // Opens the database file itself and begins `transaction` on it, which
  // holds the journal for this service; kFailed or kRefused with `error`.
  // `damage` says what its check found wrong, when anything.
  Opened OpenDatabase(const JournalPlace& place, const JournalOpening& how, bool sealed,
                      std::optional<Transaction>& transaction, std::string& damage, std::string& error, bool* held);
  // Its identity, receipts and last id.
  bool ReadIdentity(std::string& error);
  // Gives a journal without an identity its own, in the open transaction.
  bool EnsureIdentity(std::string& error);
  // The journal against its seal, after the database was read.
  Opened HoldAgainstSeal(const JournalOpening& how, const std::string& damage, SealRead sealed, const Seal& seal,
                         const std::string& seal_why, std::string& error, std::vector<std::string>& notes);
  // Records in the journal that a refusal was overridden, and why.
  bool RecordAcceptance(const std::string& refusal, const std::string& seal, std::string& error);
  // What a shop may do about a journal that is refused, after its reason.
  static std::string WhatToDo(const std::string& database);
  // The failure the connection met, for people, as it was `doing`
  // ("read", "written", "opened"); a damaged database is marked so.
  std::string Failure(std::string_view doing);

  SqliteDb db_;
  std::string path_;
  std::string seal_path_;
  std::string identity_;
  int64_t receipts_ = 0;
  std::string last_id_;
  std::optional<SealFile> seal_file_;
  std::function<void(const std::string&)> warn_;
  std::atomic<bool> damaged_{false};
  std::size_t imported_ = 0;
  // Records whose commit failed, written again before the next record.
  std::vector<PendingRecord> pending_;
};

}  // namespace serve
