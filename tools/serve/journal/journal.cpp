#include "journal/journal.h"

#include <cstdio>
#include <filesystem>

#include "journal/journal_import.h"
#include "journal/journal_place.h"
#include "sqlite3.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;

// One attempt a row: an id posted again after its port did not open is a
// new attempt, and its old one no longer counts. The unique index holds
// each id to one attempt that counts.
constexpr const char* kSchema = R"(
CREATE TABLE receipts (
  attempt INTEGER PRIMARY KEY,
  id TEXT NOT NULL,
  received TEXT NOT NULL,
  received_ms INTEGER NOT NULL,
  port INTEGER NOT NULL,
  receipt TEXT NOT NULL,
  state TEXT,
  counts INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX receipts_counting ON receipts (id) WHERE counts = 1;
CREATE INDEX receipts_received ON receipts (received_ms);
CREATE TABLE commands (
  attempt INTEGER NOT NULL,
  position INTEGER NOT NULL,
  sequence_number INTEGER NOT NULL,
  text TEXT NOT NULL,
  result INTEGER NOT NULL,
  status TEXT NOT NULL,
  data TEXT NOT NULL,
  reason TEXT NOT NULL,
  written INTEGER NOT NULL,
  PRIMARY KEY (attempt, position)
) WITHOUT ROWID;
CREATE TABLE imports (file TEXT NOT NULL, receipts INTEGER NOT NULL, time TEXT NOT NULL);
)";

// An operator's decision on an attempt in doubt, at most one an attempt.
// Made at every start, so that a journal of a service that knew none
// takes them too; such a service reads a settled attempt in doubt, which
// it never sends again.
constexpr const char* kResolutionsSchema = R"(
CREATE TABLE IF NOT EXISTS resolutions (
  attempt INTEGER PRIMARY KEY,
  printed INTEGER NOT NULL,
  note TEXT NOT NULL,
  time TEXT NOT NULL
);
)";

// The journal's identity, which its seal names, and each start that an
// operator made with --accept-journal over a refusal: when, why it was
// refused, what the seal said and what the journal held.
constexpr const char* kSealSchema = R"(
CREATE TABLE IF NOT EXISTS journal_identity (identity TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accepted_starts (
  time TEXT NOT NULL,
  refusal TEXT NOT NULL,
  seal TEXT NOT NULL,
  journal TEXT NOT NULL
);
)";

// An attempt that counts and was never finished (it is being printed, or
// was cut off) or ended in doubt (as the JSON-lines journal of earlier
// builds may say), in the terms of a partial index that holds those alone,
// so that the overview finds every receipt in doubt without reading the
// others. A query names these terms as they stand, or SQLite does not use
// the index.
constexpr const char* kUnfinished = "counts = 1 AND (state IS NULL OR state = 'in_doubt')";

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Statements more than one record writes.
// The attempt that counts and its decision, by id, for Find and Resolve.
constexpr const char* kCountingAttempt =
    "SELECT r.attempt, r.id, r.received, r.port, r.receipt, r.state, s.printed, s.note, s.time FROM receipts r "
    "LEFT JOIN resolutions s ON s.attempt = r.attempt WHERE r.id = ?1 AND r.counts = 1";
constexpr const char* kStopCounting = "UPDATE receipts SET counts = 0 WHERE id = ?1 AND counts = 1";
constexpr const char* kInsertCommand =
    "INSERT OR REPLACE INTO commands (attempt, position, sequence_number, text, result, status, data, reason, "
    "written) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The JSON-lines files of `journal`: the file itself, or, when its name holds
// "{date}", one file a day; only those that exist, oldest day first.
std::vector<std::string> LinesJournalFiles(const std::string& journal) {
  constexpr std::string_view kDate = "{date}";
  const fs::path pattern = PathOf(journal);
  std::error_code ec;
  const std::string name = Utf8Of(pattern.filename());
  const std::size_t at = name.find(kDate);
  if (at == std::string::npos) {
    if (fs::exists(pattern, ec)) return {journal};
    return {};
  }
  const std::string before = name.substr(0, at);
  const std::string after = name.substr(at + kDate.size());
  std::vector<std::string> days;
  const fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
  for (fs::directory_iterator file(folder, ec), end; !ec && file != end; file.increment(ec)) {
    const std::string candidate = Utf8Of(file->path().filename());
    if (candidate.size() != before.size() + 10 + after.size() || !candidate.starts_with(before) ||
        !candidate.ends_with(after)) {
      continue;
    }
    const std::string date = candidate.substr(before.size(), 10);
    int64_t day = 0;
    if (ParseUtcTime(date, day)) days.push_back(date);
  }
  std::sort(days.begin(), days.end());
  std::vector<std::string> files;
  for (const std::string& day : days) files.push_back(Utf8Of(folder / PathOf(before + day + after)));
  return files;
}

// The connection's own lock (SQLite's, which every platform's thread model
// has), held for all that one call of the journal does.
class Locked {
 public:
  explicit Locked(sqlite3* db) : mutex_(db != nullptr ? sqlite3_db_mutex(db) : nullptr) {
    if (mutex_ != nullptr) sqlite3_mutex_enter(mutex_);
  }
  ~Locked() {
    if (mutex_ != nullptr) sqlite3_mutex_leave(mutex_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// A prepared statement, finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { prepared_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return prepared_ == SQLITE_OK; }
  Statement& Bind(int at, int64_t value) {
    sqlite3_bind_int64(statement_, at, value);
    return *this;
  }
  Statement& Bind(int at, std::string_view text) {
    sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindNull(int at) {
    sqlite3_bind_null(statement_, at);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok() ? sqlite3_step(statement_) : prepared_; }
  bool Run() { return Step() == SQLITE_DONE; }
  // Ready to run again with new values.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
  bool IsNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int prepared_ = SQLITE_ERROR;
};

ReceiptState StoredState(Statement& row, int column, bool& finished) {
  ReceiptState state = ReceiptState::kInDoubt;
  finished = !row.IsNull(column) && StateNamed(row.Text(column), state);
  return finished ? state : ReceiptState::kInDoubt;
}

// The command in `row`'s columns from `column` on: sequence_number, text,
// result, status, data, reason, written.
CommandOutcome CommandAt(Statement& row, int column) {
  return {static_cast<int32_t>(row.Integer(column)), row.Text(column + 1),
          static_cast<int32_t>(row.Integer(column + 2)), row.Text(column + 3), row.Text(column + 4),
          row.Text(column + 5), row.Integer(column + 6) != 0};
}

bool ReadCommands(sqlite3* db, int64_t attempt, std::vector<CommandOutcome>& commands) {
  Statement query(db,
                  "SELECT sequence_number, text, result, status, data, reason, written FROM commands "
                  "WHERE attempt = ?1 ORDER BY position");
  query.Bind(1, attempt);
  int step = 0;
  while ((step = query.Step()) == SQLITE_ROW) commands.push_back(CommandAt(query, 0));
  return step == SQLITE_DONE;
}

// The decision in `row`'s columns from `column` on (printed, note, time),
// and the state it gives the attempt.
void ReadResolution(Statement& row, int column, JournalReceipt& receipt) {
  if (row.IsNull(column)) return;
  receipt.resolution = Resolution{row.Integer(column) != 0, row.Text(column + 1), row.Text(column + 2)};
  if (receipt.resolution->printed) receipt.state = ReceiptState::kPrinted;
}

int64_t MillisecondsOf(std::string_view time) {
  int64_t milliseconds = 0;
  return ParseUtcTime(time, milliseconds) ? milliseconds : 0;
}

// What a shop may do about a journal that is refused, after its reason.
std::string WhatToDo(const std::string& database) {
  return ". Nothing is printed from it, so that no receipt is printed twice: put back the journal " + database +
         " with its -wal file as they were when the service last ran, or the latest copy of them; "
         "kelvora-serve --check tells whether they agree, and kelvora-serve --accept-journal starts with the "
         "journal as it is (see the README)";
}

std::string SealSays(const Seal& seal) {
  std::string says = std::to_string(seal.receipts) + " receipts";
  if (!seal.last.empty()) says += ", the last of them " + seal.last;
  return says;
}

// Whether nothing of a journal is left at `path`: no file, or an empty one
// with no write-ahead log that holds anything.
bool NothingAt(const std::string& path) {
  std::error_code ec;
  for (const std::string& file : {path, path + "-wal"}) {
    const auto size = fs::file_size(PathOf(file), ec);
    if (!ec && size != 0) return false;
  }
  return true;
}

}  // namespace

bool LeavesIdFree(ReceiptState state, const std::optional<Resolution>& resolution) {
  return state == ReceiptState::kPortUnavailable || (resolution && !resolution->printed);
}

JournalPlace PlaceOfJournal(const std::string& setting) {
  const fs::path path = PathOf(setting);
  const std::string name = Utf8Of(path.filename());
  if (name.ends_with(".jsonl") || name.find("{date}") != std::string::npos) {
    return {Utf8Of(path.parent_path() / kJournalFileName), LinesJournalFiles(setting)};
  }
  return {setting, LinesJournalFiles(Utf8Of(path.parent_path() / kLinesJournalFileName))};
}

Journal::~Journal() {
  if (db_ == nullptr) return;
  // A last try for what could not be written: else the next start finds
  // those receipts in doubt.
  std::string error;
  if (!pending_.empty()) CommitPending(error);
  // Closing checkpoints the write-ahead log into the database.
  sqlite3_close_v2(db_);
}

std::string Journal::Held() const {
  return "the journal " + path_ + " is held by another kelvora-serve: only one service may print from it";
}

std::string Journal::Failure(std::string_view doing) {
  const int code = sqlite3_extended_errcode(db_) & 0xff;
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    damaged_ = true;
    return "the journal " + path_ + " is damaged (" + sqlite3_errmsg(db_) + ")" + WhatToDo(path_);
  }
  std::string why = code == SQLITE_FULL ? "the disk is full" : sqlite3_errmsg(db_);
  return "the journal " + path_ + " cannot be " + std::string(doing) + ": " + why;
}

bool Journal::Execute(const char* sql, std::string& error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = Failure("written");
  return false;
}

bool Journal::Open(const JournalPlace& place, std::string& error, bool* held) {
  std::vector<std::string> notes;
  return Open(place, JournalOpening{}, error, notes, held) == Opened::kOpen;
}

Opened Journal::Open(const JournalPlace& place, const JournalOpening& how, std::string& error,
                     std::vector<std::string>& notes, bool* held) {
  path_ = place.database;
  seal_path_ = SealPathOf(path_);
  seal_file_.emplace(*how.seal_calls);
  warn_ = how.warn;
  std::string what;
  if (KindOfPath(path_, what) == PathKind::kOther) {
    error = "the journal " + path_ + " is " + what + ", not a database file";
    return Opened::kFailed;
  }
  Seal seal;
  std::string seal_why;
  const SealRead sealed = seal_file_->Read(seal_path_, seal, seal_why);
  const bool nothing = NothingAt(path_);
  // A seal that counts no receipt vouches for none: nothing can be printed
  // twice when its journal is gone.
  std::string gone;
  if (nothing && sealed != SealRead::kMissing && !(sealed == SealRead::kRead && seal.receipts == 0)) {
    gone = sealed == SealRead::kRead
               ? "the journal " + path_ + " is gone: its seal " + seal_path_ + " says it held " + SealSays(seal)
               : "the journal " + path_ + " is gone, and its seal " + seal_path_ + " cannot be read (" + seal_why + ")";
    if (how.check_only || !how.accept_anyway) {
      error = gone + WhatToDo(path_);
      return Opened::kRefused;
    }
  }
  if (nothing && how.check_only) {
    notes.push_back("there is no journal at " + path_ + " yet: the service makes a new one");
    return Opened::kOpen;
  }
  std::string damage;
  const Opened opened = OpenDatabase(place, how, !nothing && sealed != SealRead::kMissing, damage, error, held);
  if (opened != Opened::kOpen) return opened;
  if (nothing) {
    // A new journal, which its seal (if any) was not made for.
    if (!EnsureIdentity(error)) return Opened::kFailed;
    if (!gone.empty()) {
      if (!RecordAcceptance(gone, sealed == SealRead::kRead ? SealSays(seal) : seal_why, error)) return Opened::kFailed;
      notes.push_back("started with --accept-journal, though " + gone + "; the decision is recorded in it");
    }
  } else {
    const Opened held_against = HoldAgainstSeal(how, damage, sealed, seal, seal_why, error, notes);
    if (held_against != Opened::kOpen || how.check_only) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      if (held_against == Opened::kOpen && notes.empty()) {
        notes.push_back("the journal " + path_ + " may print: " + std::to_string(receipts_) +
                        " receipts, as its seal " + (sealed == SealRead::kMissing ? "(none yet) " : "") + "says");
      }
      return held_against;
    }
  }
  if (!Commit(error)) return Opened::kFailed;
  Checkpoint();
  std::string seal_error;
  if (!seal_file_->Write({identity_, receipts_, last_id_}, seal_error)) notes.push_back(seal_error);
  return Opened::kOpen;
}

Opened Journal::OpenDatabase(const JournalPlace& place, const JournalOpening& how, bool sealed, std::string& damage,
                             std::string& error, bool* held) {
  const int create = how.check_only ? 0 : SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | create | SQLITE_OPEN_EXRESCODE, nullptr) !=
      SQLITE_OK) {
    error = db_ == nullptr ? "the journal " + path_ + " cannot be opened" : Failure("opened");
    return Opened::kFailed;
  }
  // Held for this service alone from its first read on, so that a second
  // service fails at once instead of printing the same ids; in this mode the
  // write-ahead log needs no shared memory.
  if (sqlite3_exec(db_, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = Failure("opened");
    return Opened::kFailed;
  }
  {
    Statement mode(db_, "PRAGMA journal_mode = WAL");
    const int step = mode.Step();
    if (step != SQLITE_ROW || mode.Text(0) != "wal") {
      const int code = sqlite3_errcode(db_);
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        if (held != nullptr) *held = true;
        error = Held();
      } else if (code == SQLITE_NOTADB) {
        // A file that its seal says was our journal is ours, damaged.
        if (sealed) {
          error = "the journal " + path_ + " is damaged: it is no longer a database" + WhatToDo(path_);
          return Opened::kRefused;
        }
        error = "the journal " + path_ + " is not a kelvora-serve database";
      } else {
        error = Failure("opened");
      }
      return Opened::kFailed;
    }
  }
  if (!Execute("PRAGMA synchronous = FULL; PRAGMA cache_size = -512; PRAGMA trusted_schema = OFF", error)) {
    return Opened::kFailed;
  }
  // The write lock is taken here and kept by the exclusive mode.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (held != nullptr) *held = sqlite3_errcode(db_) == SQLITE_BUSY;
    error = sqlite3_errcode(db_) == SQLITE_BUSY ? Held() : Failure("opened");
    return Opened::kFailed;
  }
  int64_t version = -1;
  {
    Statement query(db_, "PRAGMA user_version");
    if (query.Step() == SQLITE_ROW) version = query.Integer(0);
  }
  bool ok = true;
  bool made = false;
  if (version == 0) {
    bool empty = false;
    {
      // Finished before the import, which changes the schema.
      Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
      empty = tables.Step() == SQLITE_ROW && tables.Integer(0) == 0;
    }
    if (!empty) {
      error = "the journal " + path_ + " is a database of something else, not of kelvora-serve";
      ok = false;
    } else if (!how.check_only) {
      ok = CreateAndImport(place, error);
      made = ok;
    }
  } else if (version != kSchemaVersion) {
    error = "the journal " + path_ + (version < 0 ? " cannot be read" : " was made by another version of kelvora-serve");
    ok = false;
  }
  if (ok && !how.check_only) ok = Execute(kResolutionsSchema, error) && Execute(kSealSchema, error);
  if (ok && !made) {
    // Every page read once, every index held against its table: a damaged
    // journal is refused before it can print, not found out by a receipt.
    Statement check(db_, "PRAGMA integrity_check(1)");
    const int step = check.Step();
    const std::string verdict = step == SQLITE_ROW ? check.Text(0) : sqlite3_errmsg(db_);
    if (verdict != "ok") damage = "the journal " + path_ + " is damaged (" + verdict + ")";
  }
  // Made once on a journal of an earlier service, and only on one that is
  // whole: a damaged table's index is not to be built from it.
  if (ok && damage.empty() && !how.check_only) {
    const std::string index =
        std::string("CREATE INDEX IF NOT EXISTS receipts_unfinished ON receipts (attempt) WHERE ") + kUnfinished;
    ok = Execute(index.c_str(), error);
  }
  if (ok) ok = ReadIdentity(error);
  if (!ok) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Opened::kFailed;
  }
  return Opened::kOpen;
}

bool Journal::ReadIdentity(std::string& error) {
  identity_.clear();
  receipts_ = 0;
  last_id_.clear();
  // A journal of a service before seals has no identity yet; a database
  // that --check finds empty has no tables at all.
  Statement tables(db_, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name IN ('receipts', 'journal_identity')");
  bool has_receipts = false, has_identity = false;
  int step = 0;
  while ((step = tables.Step()) == SQLITE_ROW) (tables.Text(0) == "receipts" ? has_receipts : has_identity) = true;
  bool ok = step == SQLITE_DONE;
  if (ok && has_identity) {
    Statement identity(db_, "SELECT identity FROM journal_identity LIMIT 1");
    step = identity.Step();
    ok = step == SQLITE_ROW || step == SQLITE_DONE;
    if (step == SQLITE_ROW) identity_ = identity.Text(0);
  }
  if (ok && has_receipts) {
    Statement count(db_, "SELECT count(*), (SELECT id FROM receipts ORDER BY attempt DESC LIMIT 1) FROM receipts");
    ok = count.Step() == SQLITE_ROW;
    if (ok) {
      receipts_ = count.Integer(0);
      last_id_ = count.Text(1);
    }
  }
  if (!ok) error = Failure("read");
  return ok;
}

Opened Journal::HoldAgainstSeal(const JournalOpening& how, const std::string& damage, SealRead sealed,
                                const Seal& seal, const std::string& seal_why, std::string& error,
                                std::vector<std::string>& notes) {
  std::string refusal;
  const std::string held = std::to_string(receipts_) + " receipts";
  if (!damage.empty()) {
    refusal = damage;
  } else if (sealed == SealRead::kDamaged || sealed == SealRead::kUnreadable) {
    refusal = "the seal " + seal_path_ + " of the journal " + path_ + " cannot be read (" + seal_why +
              "), so the journal cannot be shown to hold every receipt it accepted";
  } else if (sealed == SealRead::kMissing) {
    if (!how.check_only) notes.push_back("the journal " + path_ + " had no seal: " + seal_path_ + " is made now, for its " + held);
  } else if (identity_ != seal.journal) {
    refusal = "the journal " + path_ + " is not the one its seal " + seal_path_ +
              " was made for: another journal was put in its place (the seal counts " + SealSays(seal) +
              "; this journal holds " + held + ")";
  } else if (receipts_ < seal.receipts) {
    refusal = "the journal " + path_ + " holds " + held + ", fewer than the " + std::to_string(seal.receipts) +
              " its seal " + seal_path_ + " counts: it is an older copy, or it lost its write-ahead log " + path_ +
              "-wal";
    if (!seal.last.empty()) {
      Statement known(db_, "SELECT 1 FROM receipts WHERE id = ?1 LIMIT 1");
      if (known.Bind(1, seal.last).Step() == SQLITE_DONE) {
        refusal += "; the receipt it accepted last, " + seal.last + ", is not in it";
      }
    }
  } else if (receipts_ > seal.receipts) {
    // One more: the service stopped between a receipt's accepted record
    // and its seal, before the port opened.
    notes.push_back("the journal " + path_ + " holds " + held + ", " +
                    (receipts_ == seal.receipts + 1 ? std::string("one more than") : std::string("more than the ") +
                                                                                             std::to_string(seal.receipts) + " of") +
                    " its seal: " + (how.check_only ? "a start brings the seal up to date" : "the seal is brought up to date"));
  }
  if (!refusal.empty()) {
    if (how.check_only || !how.accept_anyway) {
      error = refusal + WhatToDo(path_);
      return Opened::kRefused;
    }
    if (!RecordAcceptance(refusal, sealed == SealRead::kRead ? SealSays(seal) : "none that can be read", error)) {
      return Opened::kFailed;
    }
    notes.push_back("started with --accept-journal, though " + refusal + "; the decision is recorded in it");
  }
  return how.check_only || EnsureIdentity(error) ? Opened::kOpen : Opened::kFailed;
}

bool Journal::EnsureIdentity(std::string& error) {
  if (!identity_.empty()) return true;
  identity_ = NewJournalIdentity();
  Statement insert(db_, "INSERT INTO journal_identity (identity) VALUES (?1)");
  if (insert.Bind(1, identity_).Run()) return true;
  error = Failure("written");
  return false;
}

bool Journal::RecordAcceptance(const std::string& refusal, const std::string& seal, std::string& error) {
  Statement insert(db_, "INSERT INTO accepted_starts (time, refusal, seal, journal) VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, UtcNow()).Bind(2, refusal).Bind(3, seal);
  insert.Bind(4, (identity_.empty() ? std::string("no identity") : "journal " + identity_) + ", " +
                     std::to_string(receipts_) + " receipts" + (last_id_.empty() ? "" : ", the last of them " + last_id_));
  if (insert.Run()) return true;
  error = Failure("written");
  return false;
}

bool Journal::Checkpoint() {
  // Retried after the next receipt when it fails (a full disk): until then
  // the records wait in the write-ahead log, committed all the same.
  int logged = 0, copied = 0;
  return sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied) == SQLITE_OK &&
         copied == logged;
}

bool Journal::CreateAndImport(const JournalPlace& place, std::string& error) {
  if (!Execute(kSchema, error)) return false;
  // Each damaged line told as it is met, where the service's warnings go
  // (standard error, and the log as a Windows service).
  const auto report = [this](const ImportNote& note) {
    if (warn_) {
      warn_(note.text);
      return;
    }
    const std::string line = "kelvora-serve: " + note.text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  if (ImportJournalFiles(db_, place.imports, report, [this] { return Failure("written"); }, imported_, error) !=
      Importing::kImported) {
    return false;
  }
  return Execute("PRAGMA user_version = 1", error);
}

bool Journal::Commit(std::string& error) {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = Failure("written");
  // A failed commit may leave its transaction open: nothing of it stays.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool Journal::Find(std::string_view id, StoredReceipt& stored, std::string& error) {
  const Locked lock(db_);
  error.clear();
  Statement query(db_, kCountingAttempt);
  query.Bind(1, id);
  const int step = query.Step();
  if (step == SQLITE_DONE) return false;
  if (step != SQLITE_ROW) {
    error = Failure("read");
    return false;
  }
  stored.attempt = query.Integer(0);
  stored.receipt = {query.Text(1), query.Text(2), static_cast<int32_t>(query.Integer(3)), query.Text(4),
                    StoredState(query, 5, stored.finished), {}, std::nullopt};
  ReadResolution(query, 6, stored.receipt);
  if (!ReadCommands(db_, stored.attempt, stored.receipt.commands)) {
    error = Failure("read");
    return false;
  }
  AddPending(stored);
  return true;
}

void Journal::AddPending(StoredReceipt& stored) const {
  for (const PendingRecord& record : pending_) {
    if (record.attempt != stored.attempt) continue;
    if (record.position < 0) {
      stored.finished = true;
      stored.receipt.state = record.state;
    } else if (static_cast<std::size_t>(record.position) == stored.receipt.commands.size()) {
      stored.receipt.commands.push_back(record.command);
    }
  }
}

bool Journal::InDoubt(std::vector<JournalReceipt>& in_doubt, std::string& error) {
  const Locked lock(db_);
  // One read for the receipts and their commands alike, however many.
  const std::string sql =
      std::string("SELECT receipts.attempt, id, received, port, receipt, sequence_number, text, result, status, "
                  "data, reason, written, position FROM receipts LEFT JOIN commands "
                  "ON commands.attempt = receipts.attempt WHERE ") +
      kUnfinished +
      " AND NOT EXISTS (SELECT 1 FROM resolutions WHERE resolutions.attempt = receipts.attempt) "
      "ORDER BY receipts.attempt DESC, position";
  Statement query(db_, sql.c_str());
  in_doubt.clear();
  std::optional<StoredReceipt> stored;
  const auto done = [this, &stored, &in_doubt] {
    if (!stored) return;
    AddPending(*stored);
    if (!stored->finished) in_doubt.push_back(std::move(stored->receipt));
    stored.reset();
  };
  int step = 0;
  while ((step = query.Step()) == SQLITE_ROW) {
    const int64_t attempt = query.Integer(0);
    if (!stored || stored->attempt != attempt) {
      done();
      stored = StoredReceipt{attempt, false,
                             {query.Text(1), query.Text(2), static_cast<int32_t>(query.Integer(3)), query.Text(4),
                              ReceiptState::kInDoubt, {}, std::nullopt}};
    }
    if (!query.IsNull(12)) stored->receipt.commands.push_back(CommandAt(query, 5));
  }
  done();
  if (step != SQLITE_DONE) {
    in_doubt.clear();
    error = Failure("read");
    return false;
  }
  return true;
}

bool Journal::Recent(std::optional<int64_t> since, std::size_t limit, std::vector<ReceiptSummary>& recent,
                     std::string& error) {
  const Locked lock(db_);
  Statement query(db_,
                  "SELECT r.id, r.received, r.state, r.attempt, s.printed, s.note, s.time FROM receipts r "
                  "LEFT JOIN resolutions s ON s.attempt = r.attempt WHERE r.counts = 1 AND r.received_ms >= ?1 "
                  "ORDER BY r.attempt DESC LIMIT ?2");
  query.Bind(1, since.value_or(INT64_MIN)).Bind(2, static_cast<int64_t>(limit));
  int step = 0;
  bool finished = false;
  while ((step = query.Step()) == SQLITE_ROW) {
    ReceiptState state = StoredState(query, 2, finished);
    for (const PendingRecord& record : pending_) {
      if (record.position < 0 && record.attempt == query.Integer(3)) state = record.state;
    }
    JournalReceipt settled;
    settled.state = state;
    ReadResolution(query, 4, settled);
    recent.push_back({query.Text(0), query.Text(1), settled.state, std::move(settled.resolution)});
  }
  if (step != SQLITE_DONE) {
    error = Failure("read");
    return false;
  }
  return true;
}

bool Journal::WritePending(std::string& error) {
  for (const PendingRecord& record : pending_) {
    if (record.position < 0) {
      Statement update(db_, "UPDATE receipts SET state = ?2 WHERE attempt = ?1");
      if (!update.Bind(1, record.attempt).Bind(2, StateName(record.state)).Run()) {
        error = Failure("written");
        return false;
      }
      continue;
    }
    const CommandOutcome& c = record.command;
    Statement insert(db_, kInsertCommand);
    insert.Bind(1, record.attempt).Bind(2, record.position).Bind(3, c.SequenceNumber).Bind(4, c.text);
    insert.Bind(5, c.result).Bind(6, c.status_hex).Bind(7, c.data_hex).Bind(8, c.reason);
    insert.Bind(9, int64_t{c.written ? 1 : 0});
    if (!insert.Run()) {
      error = Failure("written");
      return false;
    }
  }
  return true;
}

bool Journal::Accept(const JournalReceipt& receipt, int64_t& attempt, std::string& error) {
  const Locked lock(db_);
  if (!Execute("BEGIN IMMEDIATE", error)) return false;
  bool ok = WritePending(error);
  if (ok) {
    Statement counted(db_, kCountingAttempt);
    counted.Bind(1, receipt.id);
    const int step = counted.Step();
    JournalReceipt counting;
    bool finished = false;
    if (step == SQLITE_ROW) {
      counting.state = StoredState(counted, 5, finished);
      ReadResolution(counted, 6, counting);
    }
    if (step == SQLITE_ROW && !LeavesIdFree(counting.state, counting.resolution)) {
      error = "id " + receipt.id + " is in the journal already: nothing was sent";
      ok = false;
    } else if (step != SQLITE_ROW && step != SQLITE_DONE) {
      error = Failure("read");
      ok = false;
    }
  }
  if (ok) {
    Statement demote(db_, kStopCounting);
    Statement insert(db_,
                     "INSERT INTO receipts (id, received, received_ms, port, receipt, state, counts) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, NULL, 1)");
    insert.Bind(1, receipt.id).Bind(2, receipt.time).Bind(3, MillisecondsOf(receipt.time)).Bind(4, receipt.port);
    insert.Bind(5, receipt.receipt_json);
    ok = demote.Bind(1, receipt.id).Run() && insert.Run();
    if (!ok) error = Failure("written");
    attempt = sqlite3_last_insert_rowid(db_);
  }
  if (ok && Commit(error)) {
    pending_.clear();
    ++receipts_;
    last_id_ = receipt.id;
    // Before the port opens: a journal that later forgets this attempt is
    // refused at its next start instead of printing the id again.
    if (seal_file_->Write({identity_, receipts_, last_id_}, error)) return true;
    // The port never opened: the attempt sent nothing, and its id stays
    // free for the client's next try.
    std::string ignored;
    pending_.push_back({attempt, -1, {}, ReceiptState::kPortUnavailable});
    CommitPending(ignored);
    return false;
  }
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool Journal::AddCommand(int64_t attempt, int32_t position, const CommandOutcome& command, std::string& error) {
  const Locked lock(db_);
  pending_.push_back({attempt, position, command, ReceiptState::kInDoubt});
  // Reaches the system at once, so it outlives a crash of the service; the
  // receipt's end makes it durable with the rest.
  sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  const bool ok = CommitPending(error);
  sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  return ok;
}

bool Journal::Finish(int64_t attempt, ReceiptState state, std::string& error) {
  const Locked lock(db_);
  pending_.push_back({attempt, -1, {}, state});
  // Made durable by the checkpoint, which flushes the write-ahead log before
  // it copies it: one flush of the log for the end, not two.
  sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  const bool ok = CommitPending(error);
  sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  if (!ok) return false;
  // A receipt that ended lives in the database itself from here on, not in
  // its write-ahead log alone, which a copy or a clean-up may leave behind.
  if (Checkpoint()) return true;
  // Not copied (a full disk): the end is flushed in the log, where the next
  // checkpoint finds it.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log != nullptr &&
      log->pMethods != nullptr && log->pMethods->xSync(log, SQLITE_SYNC_FULL) == SQLITE_OK) {
    return true;
  }
  error = Failure("written");
  return false;
}

Resolving Journal::Resolve(std::string_view id, const Resolution& resolution, StoredReceipt& stored,
                           std::string& error) {
  const Locked lock(db_);
  if (!Execute("BEGIN IMMEDIATE", error)) return Resolving::kFailed;
  // The records held back first: an end among them means the attempt is
  // not in doubt.
  Resolving outcome = Resolving::kFailed;
  if (WritePending(error)) {
    if (!Find(id, stored, error)) {
      if (error.empty()) outcome = Resolving::kUnknown;
    } else if (stored.receipt.resolution) {
      outcome = Resolving::kResolvedBefore;
    } else if (stored.finished) {
      outcome = Resolving::kNotInDoubt;
    } else {
      Statement insert(db_, "INSERT INTO resolutions (attempt, printed, note, time) VALUES (?1, ?2, ?3, ?4)");
      insert.Bind(1, stored.attempt).Bind(2, int64_t{resolution.printed ? 1 : 0}).Bind(3, resolution.note);
      if (insert.Bind(4, resolution.time).Run()) {
        outcome = Resolving::kResolved;
      } else {
        error = Failure("written");
      }
    }
  }
  if (outcome == Resolving::kResolved) {
    if (!Commit(error)) return Resolving::kFailed;
    Checkpoint();
    pending_.clear();
    stored.receipt.resolution = resolution;
    if (resolution.printed) stored.receipt.state = ReceiptState::kPrinted;
    return outcome;
  }
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return outcome;
}

bool Journal::CommitPending(std::string& error) {
  if (Execute("BEGIN IMMEDIATE", error) && WritePending(error) && Commit(error)) {
    pending_.clear();
    return true;
  }
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool Journal::Moved(std::string& why) {
  const Locked lock(db_);
  switch (DatabaseMoved(db_)) {
    case MovedFile::kNone: return false;
    case MovedFile::kDatabase:
      why = "the journal " + path_ + " was moved or removed while the service ran; restart the service to print again";
      return true;
    case MovedFile::kWriteAheadLog:
      // Its records are still in the open file: a stop writes them into the
      // database, a kill loses them.
      why = "the journal's write-ahead log " + path_ +
            "-wal was moved or removed while the service ran; restart the service to print again (stop it, do not "
            "kill it: its stop keeps what the log held)";
      return true;
  }
  return true;
}

bool Journal::Export(std::optional<int64_t> since, const std::function<bool(std::string_view)>& write,
                     std::string& error) {
  if (db_ == nullptr) return true;  // an empty file: no receipt
  const Locked lock(db_);
  Statement query(db_,
                  "SELECT r.attempt, r.id, r.received, r.port, r.receipt, r.state, s.printed, s.note, s.time "
                  "FROM receipts r LEFT JOIN resolutions s ON s.attempt = r.attempt WHERE r.received_ms >= ?1 "
                  "ORDER BY r.attempt");
  query.Bind(1, since.value_or(INT64_MIN));
  int step = 0;
  while ((step = query.Step()) == SQLITE_ROW) {
    bool finished = false;
    JournalReceipt receipt{query.Text(1), query.Text(2), static_cast<int32_t>(query.Integer(3)), query.Text(4),
                           StoredState(query, 5, finished), {}, std::nullopt};
    if (!ReadCommands(db_, query.Integer(0), receipt.commands)) break;
    std::string lines = AcceptedRecord(receipt) + "\n";
    for (const CommandOutcome& command : receipt.commands) lines += CommandRecord(receipt.id, command) + "\n";
    if (finished) lines += FinishedRecord(receipt.id, receipt.state) + "\n";
    ReadResolution(query, 6, receipt);
    if (receipt.resolution) lines += ResolvedRecord(receipt.id, *receipt.resolution) + "\n";
    if (!write(lines)) return true;
  }
  if (step != SQLITE_DONE) {
    error = Failure("read");
    return false;
  }
  return true;
}

}  // namespace serve
