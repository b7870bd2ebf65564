// The journal out as the JSON lines of earlier builds (`--export`); the way
// in is journal_import.cpp.
#include "journal/journal.h"
#include "journal/journal_tables.h"

namespace serve {

bool Journal::Export(std::optional<int64_t> since, const std::function<bool(std::string_view)>& write,
                     std::string& error) {
  if (!db_.open()) return true;  // an empty file: no receipt
  const SqliteLock lock(db_);
  const std::string sql = std::string(kAttemptsWithDecisions) + "WHERE r.received_ms >= ?1 ORDER BY r.attempt";
  Statement query(db_, sql.c_str());
  query.Bind(1, since.value_or(INT64_MIN));
  Stepped step = Stepped::kDone;
  while ((step = query.Step()) == Stepped::kRow) {
    // The state as recorded: a decision has a record of its own.
    StoredReceipt stored = ReadAttempt(query);
    const JournalReceipt& receipt = stored.receipt;
    if (!ReadCommands(db_, stored.attempt, stored.receipt.commands)) break;
    std::string lines = AcceptedRecord(receipt) + "\n";
    for (const CommandOutcome& command : receipt.commands) lines += CommandRecord(receipt.id, command) + "\n";
    if (stored.finished) lines += FinishedRecord(receipt.id, receipt.state) + "\n";
    if (receipt.resolution) lines += ResolvedRecord(receipt.id, *receipt.resolution) + "\n";
    if (!write(lines)) return true;
  }
  if (step != Stepped::kDone) {
    error = Failure("read");
    return false;
  }
  return true;
}

}  // namespace serve
