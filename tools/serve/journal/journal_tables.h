// The journal's tables, as the store, its start and the JSON lines of
// earlier builds in and out all use them: the schema, the statements more
// than one of them runs, and the reading of a row.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/sqlite_db.h"

namespace serve {

inline constexpr int kSchemaVersion = 1;

// One attempt a row: an id posted again after its port did not open is a
// new attempt, and its old one no longer counts. The unique index holds
// each id to one attempt that counts.
inline constexpr const char* kSchema = R"(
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
inline constexpr const char* kResolutionsSchema = R"(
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
inline constexpr const char* kSealSchema = R"(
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
inline constexpr const char* kUnfinished = "counts = 1 AND (state IS NULL OR state = 'in_doubt')";

// A new attempt of ?1, which counts for it from now on.
inline constexpr const char* kInsertAttempt =
    "INSERT INTO receipts (id, received, received_ms, port, receipt, state, counts) "
    "VALUES (?1, ?2, ?3, ?4, ?5, NULL, 1)";
// The end ?2 of the attempt ?1.
inline constexpr const char* kRecordEnd = "UPDATE receipts SET state = ?2 WHERE attempt = ?1";

// Every attempt with its operator's decision, for a WHERE and an ORDER to
// follow: the columns that ReadAttempt reads.
inline constexpr const char* kAttemptsWithDecisions =
    "SELECT r.attempt, r.id, r.received, r.port, r.receipt, r.state, s.printed, s.note, s.time FROM receipts r "
    "LEFT JOIN resolutions s ON s.attempt = r.attempt ";

// The attempt of a row of kAttemptsWithDecisions, its decision with it; its
// state is the one recorded (in doubt when it never finished), which the
// decision does not change here (ApplyDecision does).
StoredReceipt ReadAttempt(Statement& row);

// The state that a printed decision gives an attempt.
void ApplyDecision(JournalReceipt& receipt);

// The command in `row`'s columns from `column` on: sequence_number, text,
// result, status, data, reason, written.
CommandOutcome ReadCommand(Statement& row, int column);

// The commands of `attempt`, in their order, after those in `commands`.
bool ReadCommands(SqliteConnection& db, int64_t attempt, std::vector<CommandOutcome>& commands);

// `time` (as JournalReceipt::time) in milliseconds since 1970; 0 when it is
// no time.
int64_t MillisecondsOf(std::string_view time);

}  // namespace serve
