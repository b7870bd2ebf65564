// The journal's SQLite wrappers: a transaction that is not committed leaves
// nothing, whichever way it goes, and a failure is told as SQLite met it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "failing_vfs.h"
#include "journal/sqlite_db.h"

namespace serve {
namespace {

// Gives each test an empty folder and a path in it for the database. Make creates the table with
// one committed row, so a count of 1 afterwards means that nothing else was kept.
class SqliteDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kelvora-sqlite-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/test.db";
  }
  void TearDown() override {
    // Done for every test, including those that never installed the failing file system, so that
    // none is left in place for the next one.
    failing_vfs::Uninstall();
    std::filesystem::remove_all(folder_);
  }

  // A database with the table t (k unique), and its row 'kept'.
  void Make(SqliteDb& db) {
    ASSERT_TRUE(db.Open(path_, true));
    ASSERT_TRUE(db.Execute("PRAGMA journal_mode = WAL; CREATE TABLE t (k TEXT UNIQUE); INSERT INTO t VALUES ('kept')"))
        << db.ErrorMessage();
  }

  static int64_t Rows(SqliteDb& db) {
    // count(*) yields one row even for an empty table, so a step without a row is a failure in
    // itself.
    Statement count(db, "SELECT count(*) FROM t");
    EXPECT_EQ(count.Step(), Stepped::kRow) << db.ErrorMessage();
    return count.Integer(0);
  }

  std::string folder_;
  std::string path_;
};

TEST_F(SqliteDbTest, ATransactionNotCommittedLeavesNothingWhicheverWayItEnds) {
  const struct {
    const char* way;
    // Lambdas without captures convert to plain function pointers, which lets the table hold them.
    void (*end)(Transaction&);
  } ways[] = {
      {"it goes out of scope", [](Transaction&) {}},
      {"an exception passes", [](Transaction&) { throw std::runtime_error("passing"); }},
      {"it is rolled back", [](Transaction& transaction) { transaction.Rollback(); }},
  };
  SqliteDb db;
  Make(db);
  for (const auto& way : ways) {
    try {
      // Declared inside the try block, so that an exception destroys it while unwinding and the
      // checks after the catch see the state it left.
      Transaction transaction(db);
      ASSERT_TRUE(transaction.begun()) << way.way << ": " << db.ErrorMessage();
      ASSERT_TRUE(db.Execute("INSERT INTO t VALUES ('gone')")) << way.way;
      // The connection sees its own uncommitted row: 'kept' and 'gone'. As k is unique, a 'gone'
      // that survived one round would also make the insert of the next fail.
      EXPECT_EQ(Rows(db), 2) << way.way;
      way.end(transaction);
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(db.InTransaction()) << way.way;
    EXPECT_EQ(Rows(db), 1) << way.way;
  }
  // A committed one stays, and its going rolls nothing back.
  {
    Transaction transaction(db);
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES ('committed')"));
    ASSERT_TRUE(transaction.Commit()) << db.ErrorMessage();
    // Begun by plain SQL while the committed Transaction object still exists. Its destructor must
    // not roll this one back.
    ASSERT_TRUE(db.Execute("BEGIN; INSERT INTO t VALUES ('another''s')"));
  }
  EXPECT_TRUE(db.InTransaction()) << "a committed transaction ended one begun after it";
  ASSERT_TRUE(db.Execute("COMMIT"));
  // 'kept', 'committed' and 'another''s', whose doubled quote is SQL's way to write one.
  EXPECT_EQ(Rows(db), 3);
}

TEST_F(SqliteDbTest, ACommitThatFailsLeavesNothingOnceItsReasonIsRead) {
  // SQLite ties a connection to its file system layer when it is opened, so this comes before
  // Make.
  failing_vfs::Install();
  SqliteDb db;
  Make(db);
  {
    Transaction transaction(db);
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES ('lost')"));
    // Switched on only after the insert, so that the commit is what meets the full disk.
    failing_vfs::FailFrom(0, true);
    EXPECT_FALSE(transaction.Commit());
    // The reason while the transaction still stands, for the message.
    EXPECT_TRUE(db.Failed(SqliteFailure::kFull)) << db.ErrorMessage();
    // Read before the scope ends: the error belongs to the connection's latest call, and a
    // rollback would replace it.
    EXPECT_EQ(db.ErrorMessage(), "database or disk is full");
  }
  // Healed only after the scope, so the transaction has to end while the disk is still failing.
  failing_vfs::Heal();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(Rows(db), 1);
}

TEST_F(SqliteDbTest, AFailureIsToldAsSqliteMetIt) {
  SqliteDb db;
  Make(db);
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT k FROM missing", "no such table: missing"},
      {"INSERT INTO t VALUES ('kept')", "UNIQUE constraint failed: t.k"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    Statement statement(db, c.sql);
    // SQLite finds the missing table and the syntax error when it compiles the statement, the
    // duplicate key only when it runs it; all of them surface in Step.
    EXPECT_EQ(statement.Step(), Stepped::kFailed) << c.sql;
    EXPECT_EQ(db.ErrorMessage(), c.message) << c.sql;
    for (SqliteFailure kind : {SqliteFailure::kBusy, SqliteFailure::kLocked, SqliteFailure::kDamaged,
                               SqliteFailure::kNotADatabase, SqliteFailure::kFull}) {
      EXPECT_FALSE(db.Failed(kind)) << c.sql << " taken for kind " << static_cast<int>(kind);
    }
  }
}

TEST_F(SqliteDbTest, AFileOfSomethingElseIsNoDatabase) {
  std::ofstream(path_) << "not a database, but long enough to be read as the header of one\n";
  SqliteDb db;
  // SQLite does not read the file's header on opening, so the failure comes with the first
  // statement that needs the file.
  ASSERT_TRUE(db.Open(path_, false));
  Statement statement(db, "PRAGMA journal_mode = WAL");
  EXPECT_EQ(statement.Step(), Stepped::kFailed);
  EXPECT_TRUE(db.Failed(SqliteFailure::kNotADatabase)) << db.ErrorMessage();
  // The same failure answers to both kinds, so code that asks only about damage also catches a
  // foreign file.
  EXPECT_TRUE(db.Failed(SqliteFailure::kDamaged));
  EXPECT_EQ(db.ErrorMessage(), "file is not a database");
}

TEST_F(SqliteDbTest, ATransactionOfASecondConnectionDoesNotBeginWhileTheFirstHoldsIt) {
  SqliteDb first, second;
  Make(first);
  ASSERT_TRUE(second.Open(path_, false));
  Transaction holding(first);
  ASSERT_TRUE(holding.begun());
  {
    Transaction waiting(second);
    // SQLite's plain BEGIN takes no lock and would succeed here; being busy already at this point
    // shows that a Transaction claims the write lock when it begins.
    EXPECT_FALSE(waiting.begun());
    EXPECT_TRUE(second.Failed(SqliteFailure::kBusy)) << second.ErrorMessage();
    EXPECT_FALSE(waiting.Commit());
  }
  // The one that did not begin rolled back nothing of the other's.
  EXPECT_TRUE(first.InTransaction());
  EXPECT_TRUE(holding.Commit());
}

}  // namespace
}  // namespace serve
