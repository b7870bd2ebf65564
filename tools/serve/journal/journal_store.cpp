// The journal's records while the service runs: attempts accepted, their
// commands and ends, operators' decisions, and the reads of them.
#include "journal/journal.h"
#include "journal/journal_place.h"
#include "journal/journal_tables.h"

namespace serve {
namespace {

// The attempt that counts for an id, with its decision.
constexpr std::string_view kCountingAttempt = "WHERE r.id = ?1 AND r.counts = 1";
constexpr const char* kStopCounting = "UPDATE receipts SET counts = 0 WHERE id = ?1 AND counts = 1";

// The attempt of `id` that counts, with its decision applied, when it has
// one (kRow).
Stepped FindCounting(SqliteConnection& db, std::string_view id, StoredReceipt& stored) {
  const std::string sql = std::string(kAttemptsWithDecisions) + std::string(kCountingAttempt);
  Statement query(db, sql.c_str());
  query.Bind(1, id);
  const Stepped step = query.Step();
  if (step != Stepped::kRow) return step;
  stored = ReadAttempt(query);
  ApplyDecision(stored.receipt);
  return step;
}

}  // namespace

bool LeavesIdFree(ReceiptState state, const std::optional<Resolution>& resolution) {
  return state == ReceiptState::kPortUnavailable || (resolution && !resolution->printed);
}

Journal::~Journal() {
  if (!db_.open()) return;
  // A last try for what could not be written: else the next start finds
  // those receipts in doubt.
  std::string error;
  if (!pending_.empty()) CommitPending(error);
}

std::string Journal::Held() const {
  return "the journal " + path_ + " is held by another kelvora-serve: only one service may print from it";
}

std::string Journal::Failure(std::string_view doing) {
  if (db_.Failed(SqliteFailure::kDamaged)) {
    damaged_ = true;
    return "the journal " + path_ + " is damaged (" + db_.ErrorMessage() + ")" + WhatToDo(path_);
  }
  const std::string why = db_.Failed(SqliteFailure::kFull) ? "the disk is full" : db_.ErrorMessage();
  return "the journal " + path_ + " cannot be " + std::string(doing) + ": " + why;
}

bool Journal::Execute(const char* sql, std::string& error) {
  if (db_.Execute(sql)) return true;
  error = Failure("written");
  return false;
}

bool Journal::Find(std::string_view id, StoredReceipt& stored, std::string& error) {
  const SqliteLock lock(db_);
  error.clear();
  const Stepped step = FindCounting(db_, id, stored);
  if (step == Stepped::kDone) return false;
  if (step != Stepped::kRow || !ReadCommands(db_, stored.attempt, stored.receipt.commands)) {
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
  const SqliteLock lock(db_);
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
  Stepped step = Stepped::kDone;
  while ((step = query.Step()) == Stepped::kRow) {
    const int64_t attempt = query.Integer(0);
    if (!stored || stored->attempt != attempt) {
      done();
      stored = StoredReceipt{attempt, false,
                             {query.Text(1), query.Text(2), static_cast<int32_t>(query.Integer(3)), query.Text(4),
                              ReceiptState::kInDoubt, {}, std::nullopt}};
    }
    if (!query.IsNull(12)) stored->receipt.commands.push_back(ReadCommand(query, 5));
  }
  done();
  if (step != Stepped::kDone) {
    in_doubt.clear();
    error = Failure("read");
    return false;
  }
  return true;
}

bool Journal::Recent(std::optional<int64_t> since, std::size_t limit, std::vector<ReceiptSummary>& recent,
                     std::string& error) {
  const SqliteLock lock(db_);
  const std::string sql =
      std::string(kAttemptsWithDecisions) + "WHERE r.counts = 1 AND r.received_ms >= ?1 ORDER BY r.attempt DESC LIMIT ?2";
  Statement query(db_, sql.c_str());
  query.Bind(1, since.value_or(INT64_MIN)).Bind(2, static_cast<int64_t>(limit));
  Stepped step = Stepped::kDone;
  while ((step = query.Step()) == Stepped::kRow) {
    StoredReceipt stored = ReadAttempt(query);
    for (const PendingRecord& record : pending_) {
      if (record.position < 0 && record.attempt == stored.attempt) stored.receipt.state = record.state;
    }
    ApplyDecision(stored.receipt);
    JournalReceipt& settled = stored.receipt;
    recent.push_back({std::move(settled.id), std::move(settled.time), settled.state, std::move(settled.resolution)});
  }
  if (step != Stepped::kDone) {
    error = Failure("read");
    return false;
  }
  return true;
}

bool Journal::WritePending(std::string& error) {
  for (const PendingRecord& record : pending_) {
    if (record.position < 0) {
      Statement update(db_, kRecordEnd);
      if (!update.Bind(1, record.attempt).Bind(2, StateName(record.state)).Run()) {
        error = Failure("written");
        return false;
      }
      continue;
    }
    const CommandOutcome& c = record.command;
    Statement insert(db_,
                     "INSERT OR REPLACE INTO commands (attempt, position, sequence_number, text, result, status, data, "
                     "reason, written) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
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
  const SqliteLock lock(db_);
  Transaction transaction(db_);
  if (!transaction.begun()) {
    error = Failure("written");
    return false;
  }
  if (!WritePending(error)) return false;
  StoredReceipt counting;
  const Stepped step = FindCounting(db_, receipt.id, counting);
  if (step == Stepped::kRow && !LeavesIdFree(counting.receipt.state, counting.receipt.resolution)) {
    error = "id " + receipt.id + " is in the journal already: nothing was sent";
    return false;
  }
  if (step == Stepped::kFailed) {
    error = Failure("read");
    return false;
  }
  Statement demote(db_, kStopCounting);
  Statement insert(db_, kInsertAttempt);
  insert.Bind(1, receipt.id).Bind(2, receipt.time).Bind(3, MillisecondsOf(receipt.time)).Bind(4, receipt.port);
  insert.Bind(5, receipt.receipt_json);
  if (!demote.Bind(1, receipt.id).Run() || !insert.Run()) {
    error = Failure("written");
    return false;
  }
  attempt = db_.LastInsertId();
  if (!transaction.Commit()) {
    error = Failure("written");
    return false;
  }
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

bool Journal::CommitPendingUnflushed(std::string& error) {
  db_.Execute("PRAGMA synchronous = NORMAL");
  const bool ok = CommitPending(error);
  db_.Execute("PRAGMA synchronous = FULL");
  return ok;
}

bool Journal::AddCommand(int64_t attempt, int32_t position, const CommandOutcome& command, std::string& error) {
  const SqliteLock lock(db_);
  pending_.push_back({attempt, position, command, ReceiptState::kInDoubt});
  // Reaches the system at once, so it outlives a crash of the service; the
  // receipt's end makes it durable with the rest.
  return CommitPendingUnflushed(error);
}

bool Journal::Finish(int64_t attempt, ReceiptState state, std::string& error) {
  const SqliteLock lock(db_);
  pending_.push_back({attempt, -1, {}, state});
  // Made durable by the checkpoint, which flushes the write-ahead log before
  // it copies it: one flush of the log for the end, not two.
  if (!CommitPendingUnflushed(error)) return false;
  // A receipt that ended lives in the database itself from here on, not in
  // its write-ahead log alone, which a copy or a clean-up may leave behind.
  // Retried after the next receipt when it fails (a full disk).
  if (db_.Checkpoint()) return true;
  // Not copied: the end is flushed in the log, where the next checkpoint
  // finds it.
  if (db_.SyncWriteAheadLog()) return true;
  error = Failure("written");
  return false;
}

Resolving Journal::Resolve(std::string_view id, const Resolution& resolution, StoredReceipt& stored,
                           std::string& error) {
  const SqliteLock lock(db_);
  Transaction transaction(db_);
  if (!transaction.begun()) {
    error = Failure("written");
    return Resolving::kFailed;
  }
  // The records held back first: an end among them means the attempt is
  // not in doubt.
  if (!WritePending(error)) return Resolving::kFailed;
  if (!Find(id, stored, error)) return error.empty() ? Resolving::kUnknown : Resolving::kFailed;
  if (stored.receipt.resolution) return Resolving::kResolvedBefore;
  if (stored.finished) return Resolving::kNotInDoubt;
  Statement insert(db_, "INSERT INTO resolutions (attempt, printed, note, time) VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, stored.attempt).Bind(2, int64_t{resolution.printed ? 1 : 0}).Bind(3, resolution.note);
  if (!insert.Bind(4, resolution.time).Run() || !transaction.Commit()) {
    error = Failure("written");
    return Resolving::kFailed;
  }
  db_.Checkpoint();
  pending_.clear();
  stored.receipt.resolution = resolution;
  if (resolution.printed) stored.receipt.state = ReceiptState::kPrinted;
  return Resolving::kResolved;
}

bool Journal::CommitPending(std::string& error) {
  Transaction transaction(db_);
  if (!transaction.begun()) {
    error = Failure("written");
    return false;
  }
  if (!WritePending(error)) return false;
  if (!transaction.Commit()) {
    error = Failure("written");
    return false;
  }
  pending_.clear();
  return true;
}

bool Journal::Moved(std::string& why) {
  const SqliteLock lock(db_);
  switch (DatabaseMoved(db_.handle())) {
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

}  // namespace serve
