/*
 * Builds receipts and commands from the journal's rows, by column number. The readers take the
 * column order of their SELECT on trust, so a column added to kAttemptsWithDecisions or moved in
 * it has to be followed in ReadAttempt.
 */
#include "journal/journal_tables.h"

#include "platform/utc_time.h"

namespace serve {

StoredReceipt ReadAttempt(Statement& row) {
  StoredReceipt stored;
  stored.attempt = row.Integer(0);
  ReceiptState state = ReceiptState::kInDoubt;
  // A NULL state, or a text that StateNamed refuses, leaves the attempt unfinished and in doubt.
  stored.finished = !row.IsNull(5) && StateNamed(row.Text(5), state);
  stored.receipt = {row.Text(1), row.Text(2), static_cast<int32_t>(row.Integer(3)), row.Text(4),
                    stored.finished ? state : ReceiptState::kInDoubt, {}, std::nullopt};
  // `printed` is NOT NULL in its table, so a NULL here means that the LEFT JOIN found no decision.
  if (!row.IsNull(6)) stored.receipt.resolution = Resolution{row.Integer(6) != 0, row.Text(7), row.Text(8)};
  return stored;
}

void ApplyDecision(JournalReceipt& receipt) {
  if (receipt.resolution && receipt.resolution->printed) receipt.state = ReceiptState::kPrinted;
}

CommandOutcome ReadCommand(Statement& row, int column) {
  return {static_cast<int32_t>(row.Integer(column)), row.Text(column + 1),
          static_cast<int32_t>(row.Integer(column + 2)), row.Text(column + 3), row.Text(column + 4),
          row.Text(column + 5), row.Integer(column + 6) != 0};
}

bool ReadCommands(SqliteConnection& db, int64_t attempt, std::vector<CommandOutcome>& commands) {
  Statement query(db,
                  "SELECT sequence_number, text, result, status, data, reason, written FROM commands "
                  "WHERE attempt = ?1 ORDER BY position");
  query.Bind(1, attempt);
  // When a step fails, the commands read before it stay in `commands`.
  Stepped step = Stepped::kDone;
  while ((step = query.Step()) == Stepped::kRow) commands.push_back(ReadCommand(query, 0));
  return step == Stepped::kDone;
}

int64_t MillisecondsOf(std::string_view time) {
  int64_t milliseconds = 0;
  return ParseUtcTime(time, milliseconds) ? milliseconds : 0;
}

}  // namespace serve
