// The journal's way to SQLite: a connection, its statements and its
// transactions, each given back on every way out. Nothing else in the
// journal calls SQLite itself, but for the platform's look at the files it
// holds (journal_place.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_mutex;

namespace serve {

// What the last failed call on a connection met, as the journal's messages
// tell it; one failure may be of more than one kind.
enum class SqliteFailure : uint8_t {
  kBusy,          // another connection holds the database (SQLITE_BUSY itself)
  kLocked,        // SQLITE_LOCKED itself
  kDamaged,       // SQLITE_CORRUPT of any kind, or SQLITE_NOTADB
  kNotADatabase,  // SQLITE_NOTADB: the file is no database at all
  kFull,          // the disk is full
};

// A connection that someone else opened and closes: what every user of one
// asks of it.
class SqliteConnection {
 public:
  explicit SqliteConnection(sqlite3* db = nullptr) : db_(db) {}

  sqlite3* handle() const { return db_; }
  bool open() const { return db_ != nullptr; }

  // Runs `sql`, one or more statements that return no rows.
  bool Execute(const char* sql);
  // SQLite's own text for the last failure, as "database or disk is full".
  std::string ErrorMessage() const;
  // Whether the last failure was of the kind `failure`.
  bool Failed(SqliteFailure failure) const;
  // True while a transaction is open.
  bool InTransaction() const;
  // The rowid of the last row inserted, and the rows the last statement
  // changed.
  int64_t LastInsertId() const;
  int64_t Changes() const;
  // Copies the write-ahead log into the database and empties it; false when
  // not all of it could be copied.
  bool Checkpoint();
  // Flushes the write-ahead log to the disk; false when there is none open
  // or it cannot be flushed.
  bool SyncWriteAheadLog();

 protected:
  sqlite3* db_;
};

// A connection of its own, closed when it goes (which checkpoints its
// write-ahead log into the database).
class SqliteDb : public SqliteConnection {
 public:
  SqliteDb() = default;
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Opens `path` (UTF-8) to read and write, making it when `create`, with
  // extended result codes. False when it cannot be: `open()` then tells
  // whether SQLite got far enough to say why (ErrorMessage, Failed).
  bool Open(const std::string& path, bool create);
};

// The connection's own lock (SQLite's, which every platform's thread model
// has), held while this lives; it may be taken again by the same thread.
class SqliteLock {
 public:
  explicit SqliteLock(const SqliteConnection& db);
  ~SqliteLock();
  SqliteLock(const SqliteLock&) = delete;
  SqliteLock& operator=(const SqliteLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// What a step of a statement gave.
enum class Stepped : uint8_t { kRow, kDone, kFailed };

// A prepared statement, finalised when it goes. Its values are bound by
// position from 1; a statement that could not be prepared fails each step,
// the connection saying why.
class Statement {
 public:
  // kMany: kept prepared for many runs (the import's).
  enum class Use : uint8_t { kOnce, kMany };
  Statement(SqliteConnection& db, const char* sql, Use use = Use::kOnce);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return statement_ != nullptr; }
  Statement& Bind(int at, int64_t value);
  Statement& Bind(int at, std::string_view text);
  Statement& BindNull(int at);
  Stepped Step();
  // Steps once and tells whether it ran to its end.
  bool Run() { return Step() == Stepped::kDone; }
  // Ready to run again: its table no longer held, its values unbound.
  void Reset();
  // Reset, `values` bound from ?1 on, and the first step.
  template <typename... Values>
  Stepped Rerun(const Values&... values) {
    Reset();
    int at = 0;
    (Bind(++at, values), ...);
    return Step();
  }

  // The columns of the row stepped to, from 0.
  int64_t Integer(int column);
  bool IsNull(int column);
  std::string Text(int column);

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// A transaction (BEGIN IMMEDIATE: the write lock taken at once), rolled back
// when it goes uncommitted, whichever way out is taken.
class Transaction {
 public:
  explicit Transaction(SqliteConnection& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False when it could not begin; the connection says why.
  bool begun() const { return begun_; }
  // False when it could not be committed: the connection says why until it
  // goes, and then nothing of it stays.
  bool Commit();
  // Ends it now, nothing of it kept.
  void Rollback();

 private:
  SqliteConnection& db_;
  bool begun_ = false;
  bool ended_ = false;
};

}  // namespace serve
