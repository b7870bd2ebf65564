// The journal's start: the database opened for this service alone, made
// and imported into when new, checked whole and held against its seal, and
// refused when it cannot be shown to hold every receipt it accepted.
#include <cstdio>

#include "journal/journal.h"
#include "journal/journal_import.h"
#include "journal/journal_place.h"
#include "journal/journal_tables.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

std::string SealSays(const Seal& seal) {
  std::string says = std::to_string(seal.receipts) + " receipts";
  if (!seal.last.empty()) says += ", the last of them " + seal.last;
  return says;
}

}  // namespace

std::string Journal::WhatToDo(const std::string& database) {
  return ". Nothing is printed from it, so that no receipt is printed twice: put back the journal " + database +
         " with its -wal file as they were when the service last ran, or the latest copy of them; "
         "kelvora-serve --check tells whether they agree, and kelvora-serve --accept-journal starts with the "
         "journal as it is (see the README)";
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
  std::optional<Transaction> transaction;
  const Opened opened =
      OpenDatabase(place, how, !nothing && sealed != SealRead::kMissing, transaction, damage, error, held);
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
      transaction->Rollback();
      if (held_against == Opened::kOpen && notes.empty()) {
        notes.push_back("the journal " + path_ + " may print: " + std::to_string(receipts_) +
                        " receipts, as its seal " + (sealed == SealRead::kMissing ? "(none yet) " : "") + "says");
      }
      return held_against;
    }
  }
  if (!transaction->Commit()) {
    error = Failure("written");
    return Opened::kFailed;
  }
  db_.Checkpoint();
  std::string seal_error;
  if (!seal_file_->Write({identity_, receipts_, last_id_}, seal_error)) notes.push_back(seal_error);
  return Opened::kOpen;
}

Opened Journal::OpenDatabase(const JournalPlace& place, const JournalOpening& how, bool sealed,
                             std::optional<Transaction>& transaction, std::string& damage, std::string& error,
                             bool* held) {
  if (!db_.Open(path_, !how.check_only)) {
    error = db_.open() ? Failure("opened") : "the journal " + path_ + " cannot be opened";
    return Opened::kFailed;
  }
  // Held for this service alone from its first read on, so that a second
  // service fails at once instead of printing the same ids; in this mode the
  // write-ahead log needs no shared memory.
  if (!db_.Execute("PRAGMA locking_mode = EXCLUSIVE")) {
    error = Failure("opened");
    return Opened::kFailed;
  }
  {
    Statement mode(db_, "PRAGMA journal_mode = WAL");
    if (mode.Step() != Stepped::kRow || mode.Text(0) != "wal") {
      if (db_.Failed(SqliteFailure::kBusy) || db_.Failed(SqliteFailure::kLocked)) {
        if (held != nullptr) *held = true;
        error = Held();
      } else if (db_.Failed(SqliteFailure::kNotADatabase)) {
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
  transaction.emplace(db_);
  if (!transaction->begun()) {
    if (held != nullptr) *held = db_.Failed(SqliteFailure::kBusy);
    error = db_.Failed(SqliteFailure::kBusy) ? Held() : Failure("opened");
    return Opened::kFailed;
  }
  int64_t version = -1;
  {
    Statement query(db_, "PRAGMA user_version");
    if (query.Step() == Stepped::kRow) version = query.Integer(0);
  }
  bool ok = true;
  bool made = false;
  if (version == 0) {
    bool empty = false;
    {
      // Finished before the import, which changes the schema.
      Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
      empty = tables.Step() == Stepped::kRow && tables.Integer(0) == 0;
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
    const std::string verdict = check.Step() == Stepped::kRow ? check.Text(0) : db_.ErrorMessage();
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
    transaction->Rollback();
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
  Stepped step = Stepped::kDone;
  while ((step = tables.Step()) == Stepped::kRow) (tables.Text(0) == "receipts" ? has_receipts : has_identity) = true;
  bool ok = step == Stepped::kDone;
  if (ok && has_identity) {
    Statement identity(db_, "SELECT identity FROM journal_identity LIMIT 1");
    step = identity.Step();
    ok = step != Stepped::kFailed;
    if (step == Stepped::kRow) identity_ = identity.Text(0);
  }
  if (ok && has_receipts) {
    Statement count(db_, "SELECT count(*), (SELECT id FROM receipts ORDER BY attempt DESC LIMIT 1) FROM receipts");
    ok = count.Step() == Stepped::kRow;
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
      if (known.Bind(1, seal.last).Step() == Stepped::kDone) {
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
  if (ImportJournalFiles(db_.handle(), place.imports, report, [this] { return Failure("written"); }, imported_, error) !=
      Importing::kImported) {
    return false;
  }
  return Execute("PRAGMA user_version = 1", error);
}

}  // namespace serve
