/*
 * Wraps one SQLite connection, its lock, its statements and its transactions in objects whose
 * destructors give back what they hold. Errors are not thrown: a call returns false or kFailed,
 * and the reason stays on the connection until a later call replaces it, so it has to be read at
 * once. Statement and Transaction borrow the connection, which has to outlive them.
 */
#include "journal/sqlite_db.h"

#include "sqlite3.h"

namespace serve {

bool SqliteConnection::Execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string SqliteConnection::ErrorMessage() const { return sqlite3_errmsg(db_); }

bool SqliteConnection::Failed(SqliteFailure failure) const {
  // The connection gives extended codes: a kind named by its primary code
  // takes all of its extended ones, the others only the code itself.
  const int primary = sqlite3_extended_errcode(db_) & 0xff;
  switch (failure) {
    case SqliteFailure::kBusy: return sqlite3_errcode(db_) == SQLITE_BUSY;
    case SqliteFailure::kLocked: return sqlite3_errcode(db_) == SQLITE_LOCKED;
    // SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff gives 11, SQLITE_CORRUPT, so it counts as
    // damage. SQLITE_BUSY_SNAPSHOT, 517, is not equal to SQLITE_BUSY, 5, so it is not kBusy.
    case SqliteFailure::kDamaged: return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    case SqliteFailure::kNotADatabase: return sqlite3_errcode(db_) == SQLITE_NOTADB;
    case SqliteFailure::kFull: return primary == SQLITE_FULL;
  }
  return false;
}

bool SqliteConnection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

int64_t SqliteConnection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int64_t SqliteConnection::Changes() const { return sqlite3_changes64(db_); }

bool SqliteConnection::Checkpoint() {
  // Has to come after the commit: SQLite refuses a checkpoint while this connection has a write
  // transaction open.
  int logged = 0, copied = 0;
  return sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied) == SQLITE_OK &&
         copied == logged;
}

bool SqliteConnection::SyncWriteAheadLog() {
  // Borrowed from SQLite, which closes it. Its pMethods is null while no log is open.
  sqlite3_file* log = nullptr;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log != nullptr &&
         log->pMethods != nullptr && log->pMethods->xSync(log, SQLITE_SYNC_FULL) == SQLITE_OK;
}

SqliteDb::~SqliteDb() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

bool SqliteDb::Open(const std::string& path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_EXRESCODE;
  return sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) == SQLITE_OK;
}

SqliteLock::SqliteLock(const SqliteConnection& db)
    : mutex_(db.handle() != nullptr ? sqlite3_db_mutex(db.handle()) : nullptr) {
  // SQLite's connection mutex is recursive, which Journal::Resolve needs: it calls Find, which
  // locks again.
  if (mutex_ != nullptr) sqlite3_mutex_enter(mutex_);
}

SqliteLock::~SqliteLock() {
  if (mutex_ != nullptr) sqlite3_mutex_leave(mutex_);
}

Statement::Statement(SqliteConnection& db, const char* sql, Use use) {
  // The result is not looked at here: a failure leaves `statement_` null, binding to it then has
  // no effect, and Step returns kFailed.
  sqlite3_prepare_v3(db.handle(), sql, -1, use == Use::kMany ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, nullptr);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(int at, int64_t value) {
  sqlite3_bind_int64(statement_, at, value);
  return *this;
}

Statement& Statement::Bind(int at, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before the step.
  sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int at) {
  sqlite3_bind_null(statement_, at);
  return *this;
}

Stepped Statement::Step() {
  if (statement_ == nullptr) return Stepped::kFailed;
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW: return Stepped::kRow;
    case SQLITE_DONE: return Stepped::kDone;
    default: return Stepped::kFailed;
  }
}

void Statement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

int64_t Statement::Integer(int column) { return sqlite3_column_int64(statement_, column); }

bool Statement::IsNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Statement::Text(int column) {
  // Text first, then its byte count: the first call may convert the value, which changes the
  // count. NULL comes back as an empty string, so only IsNull tells the two apart.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text == nullptr ? std::string()
                         : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

Transaction::Transaction(SqliteConnection& db) : db_(db), begun_(db.Execute("BEGIN IMMEDIATE")) {}

Transaction::~Transaction() { Rollback(); }

bool Transaction::Commit() {
  if (!begun_ || ended_) return false;
  // A failed COMMIT leaves `ended_` false, so that the destructor still rolls back what is open.
  if (!db_.Execute("COMMIT")) return false;
  ended_ = true;
  return true;
}

void Transaction::Rollback() {
  if (!begun_ || ended_) return;
  ended_ = true;
  // A failed statement or commit may have ended it already.
  if (db_.InTransaction()) db_.Execute("ROLLBACK");
}

}  // namespace serve
