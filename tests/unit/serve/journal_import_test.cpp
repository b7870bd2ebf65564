// The import of the JSON-lines journal of earlier builds: each record to its own attempt, every
// cut and every damaged line read without harm, an id whose records show
// that it went out never sent again, and each damaged line reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_import.h"
#include "journal_records.h"
#include "sqlite3.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

using namespace lines_records;

// Besides "a" on COM1: its end when its port did not open, and "b" later
// on COM3.
const std::string kNothingSent = R"({"record":"finished","id":"a","state":"port_unavailable"})";
const std::string kAcceptedB =
    R"({"record":"accepted","id":"b","time":"2026-12-23T11:00:00.000Z","port":3,"receipt":{"kind":"storno","items":[]}})";
const std::string kFinishedB = R"({"record":"finished","id":"b","state":"printed"})";

// The accepted record of "a" with its receipt nested `depth` arrays deep.
std::string Nested(std::size_t depth) {
  return R"({"record":"accepted","id":"a","time":"2026-12-23T10:00:00.000Z","port":1,"receipt":{"kind":"storno","items":)" +
         std::string(depth, '[') + std::string(depth, ']') + "}}";
}

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/serve-import-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    // A journal with its tables and nothing in it, made once and copied
    // for each import.
    Journal empty;
    std::string error;
    ASSERT_TRUE(empty.Open({folder_ + "/empty.db", {}}, error)) << error;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  // Imports `files` (their contents, oldest first) into a new journal, as
  // its first start does, and opens it in `journal_`.
  void ImportFiles(const std::vector<std::string>& files) {
    journal_.reset();
    notes_.clear();
    paths_.clear();
    const std::string database = folder_ + "/kelvora-serve.db";
    std::filesystem::copy_file(folder_ + "/empty.db", database, std::filesystem::copy_options::overwrite_existing);
    // A journal made anew: the seal of the row before is not its own.
    std::filesystem::remove(SealPathOf(database));
    for (std::size_t k = 0; k < files.size(); ++k) {
      paths_.push_back(folder_ + "/journal-" + std::to_string(k) + ".jsonl");
      std::ofstream(paths_.back(), std::ios::binary) << files[k];
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // Held alone, as the service holds it: no shared memory needed.
    ASSERT_EQ(
        sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr),
        SQLITE_OK);
    std::string error;
    const Importing outcome = ImportJournalFiles(
        db, paths_, [this](const ImportNote& note) { notes_.push_back(note); },
        [db] { return std::string(sqlite3_errmsg(db)); }, imported_, error);
    EXPECT_EQ(outcome, Importing::kImported) << error;
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    journal_ = std::make_unique<Journal>();
    ASSERT_TRUE(journal_->Open({database, {}}, error)) << error;
  }
  void ImportFile(const std::string& content) { ImportFiles({content}); }

  // The numbers of the lines reported damaged, each note checked to name
  // its file and line.
  std::vector<uint64_t> DamagedLines() {
    std::vector<uint64_t> lines;
    for (const ImportNote& note : notes_) {
      if (note.kind != ImportNote::Kind::kDamagedLine) continue;
      lines.push_back(note.line);
      EXPECT_NE(note.text.find("line " + std::to_string(note.line) + " of " + note.file), std::string::npos)
          << note.text;
    }
    return lines;
  }
  std::vector<std::string> IdsInDoubt() {
    std::vector<std::string> ids;
    for (const ImportNote& note : notes_) {
      if (note.kind == ImportNote::Kind::kIdInDoubt) ids.push_back(note.id);
    }
    return ids;
  }

  StoredReceipt Stored(const std::string& id) {
    StoredReceipt stored;
    std::string error;
    EXPECT_TRUE(journal_->Find(id, stored, error)) << id << " " << error;
    return stored;
  }

  std::string Exported() {
    std::string out, error;
    EXPECT_TRUE(journal_->Export(std::nullopt, [&out](std::string_view lines) { return out.append(lines), true; },
                                 error))
        << error;
    return out;
  }

  std::string folder_;
  std::vector<std::string> paths_;
  std::vector<ImportNote> notes_;
  std::size_t imported_ = 0;
  std::unique_ptr<Journal> journal_;
};

TEST_F(Import, EachRecordGoesToItsOwnReceipt) {
  const struct {
    const char* name;
    std::string content;
    std::size_t receipts;
    ReceiptState state;  // of "a"
    std::size_t commands;
    std::vector<uint64_t> damaged;
  } cases[] = {
      {"whole", Lines({kAccepted, kCommand, kFinished}), 1, ReceiptState::kPrinted, 1, {}},
      {"no end: in doubt", Lines({kAccepted, kCommand}), 1, ReceiptState::kInDoubt, 1, {}},
      {"finished whole but unended", Lines({kAccepted}) + kFinished, 1, ReceiptState::kPrinted, 0, {}},
      {"finished cut short", Lines({kAccepted}) + kFinished.substr(0, 20), 1, ReceiptState::kInDoubt, 0, {2}},
      {"garbage between", Lines({kAccepted, "{\"record\":\"comm", kCommand, kFinished}), 1, ReceiptState::kPrinted, 1,
       {2}},
      {"binary between", Lines({kAccepted, std::string("\xff\x00\x01", 3), kFinished}), 1, ReceiptState::kPrinted, 0,
       {2}},
      {"blank lines between", Lines({"", kAccepted, " \r", kFinished}), 1, ReceiptState::kPrinted, 0, {}},
      {"lines ended by CR LF", Lines({kAccepted + "\r", kCommand + "\r", kFinished + "\r"}), 1,
       ReceiptState::kPrinted, 1, {}},
      // Another receipt's record between this one's: each keeps its own.
      {"a foreign record between",
       Lines({kAccepted, Renamed(kAccepted, "b"), kCommand, Renamed(kFinished, "b"), kFinished}), 2,
       ReceiptState::kPrinted, 1, {}},
      {"a record of something else", Lines({kAccepted, R"({"record":"note","id":"a"})", kFinished}), 1,
       ReceiptState::kPrinted, 0, {2}},
      {"a command without its result", Lines({kAccepted, R"({"record":"command","id":"a","text":"U1"})", kFinished}),
       1, ReceiptState::kPrinted, 0, {2}},
      {"an end of no known state", Lines({kAccepted, R"({"record":"finished","id":"a","state":"lost"})"}), 1,
       ReceiptState::kInDoubt, 0, {2}},
  };
  for (const auto& c : cases) {
    ImportFile(c.content);
    EXPECT_EQ(imported_, c.receipts) << c.name;
    const StoredReceipt a = Stored("a");
    EXPECT_EQ(a.receipt.state, c.state) << c.name;
    EXPECT_EQ(a.receipt.commands.size(), c.commands) << c.name;
    EXPECT_EQ(a.receipt.receipt_json, R"({"kind":"storno","items":[]})") << c.name;
    EXPECT_EQ(a.receipt.time, "2026-12-23T10:00:00.000Z") << c.name;
    EXPECT_EQ(DamagedLines(), c.damaged) << c.name;
    EXPECT_EQ(IdsInDoubt(), std::vector<std::string>{}) << c.name;
  }
}

// A crash may cut the journal after any byte: every cut is read without
// harm, a receipt is finished exactly when its finished record is whole,
// and a last line cut inside is reported.
TEST_F(Import, EveryCutIsReadSafely) {
  const std::string first = Lines({kAccepted, kCommand, kFinished});
  const std::string second = Lines({Renamed(kAccepted, "b"), Renamed(kCommand, "b")}) +
                             R"({"record":"finished","id":"b","state":"incomplete"})" + "\n";
  const std::string content = first + second;
  for (std::size_t cut = 0; cut <= content.size(); ++cut) {
    ImportFile(content.substr(0, cut));
    const bool a = cut >= kAccepted.size();
    const bool a_finished = cut >= first.size() - 1;
    const bool b = cut >= first.size() + Renamed(kAccepted, "b").size();
    const bool b_finished = cut >= content.size() - 1;
    const bool inside_a_line = cut != 0 && content[cut - 1] != '\n' && cut != content.size() && content[cut] != '\n';
    ASSERT_EQ(imported_, std::size_t{a} + std::size_t{b}) << "cut at " << cut;
    if (a) {
      EXPECT_EQ(Stored("a").receipt.state, a_finished ? ReceiptState::kPrinted : ReceiptState::kInDoubt)
          << "cut at " << cut;
    }
    if (b) {
      EXPECT_EQ(Stored("b").receipt.state, b_finished ? ReceiptState::kIncomplete : ReceiptState::kInDoubt)
          << "cut at " << cut;
    }
    EXPECT_EQ(DamagedLines().size(), inside_a_line ? 1u : 0u) << "cut at " << cut;
    EXPECT_EQ(IdsInDoubt(), std::vector<std::string>{}) << "cut at " << cut;
  }
}

// A damaged accepted line whose commands or end survive: "a" went out, so
// it is in doubt and never sent again; each damaged line is reported with
// its number. Such an attempt takes the time and port of the nearest
// accepted record before it, else after it.
TEST_F(Import, AnIdWhoseAcceptedLineIsDamagedIsNeverSentAgain) {
  const std::string accepted_b = Lines({kAcceptedB, kFinishedB});
  const std::string invalid_utf8 = [] {
    std::string line = kAccepted;
    line.replace(line.find("storno"), 6, "st\xff\xferno");
    return line;
  }();
  const std::string nuls(4096, '\0');
  std::string long_command = kCommand;
  long_command.replace(long_command.find("3031"), 4, std::string(300000, '3'));
  const std::string a_at_10 = "2026-12-23T10:00:00.000Z", b_at_11 = "2026-12-23T11:00:00.000Z";
  const struct {
    const char* name;
    std::string content;
    std::vector<uint64_t> damaged;
    std::size_t commands;  // of "a", those that survive
    std::string time;      // of "a"'s attempt that counts; empty: the import's
    int32_t port;
    bool orphan;  // "a"'s records came without a whole accepted record
  } cases[] = {
      {"a cut line continued by the next record",
       kAccepted.substr(0, 40) + Lines({kCommand, kFinished}) + accepted_b, {1}, 1, b_at_11, 3, true},
      {"a NUL block in place of the accepted line", Lines({nuls, kCommand, kFinished}) + accepted_b, {1}, 1, b_at_11,
       3, true},
      {"a NUL block over the accepted line and its end", nuls + Lines({kCommand, kCommand, kFinished}) + accepted_b,
       {1}, 2, b_at_11, 3, true},
      {"invalid UTF-8 in the accepted line", Lines({invalid_utf8, kCommand, kFinished}) + accepted_b, {1}, 1, b_at_11,
       3, true},
      {"an accepted line nested too deep", Lines({Nested(65), kCommand}) + accepted_b, {1}, 1, b_at_11, 3, true},
      // The line passes the longest read inside the command, which is
      // longer than any piece the file is read in.
      {"a line longer than the longest read, continued by a long command",
       std::string(kMaxImportLineBytes - 1000, '\0') + Lines({long_command, kFinished}) + accepted_b, {1}, 1, b_at_11,
       3, true},
      {"the last line cut", accepted_b + Lines({kAccepted, kCommand}) + kFinished.substr(0, 30), {5}, 1, a_at_10, 1,
       false},
      // The second attempt, after one whose port did not open: it counts.
      {"a retry's accepted line damaged",
       accepted_b + Lines({kAccepted, kNothingSent, invalid_utf8, kCommand, kFinished}), {5}, 1, a_at_10, 1, true},
      {"an end alone after a damaged accepted line", Lines({kAccepted.substr(0, 50), kFinished}), {1}, 0, "", 1,
       true},
      {"two damaged lines before the records", Lines({kAccepted.substr(0, 50), nuls, kCommand}) + accepted_b,
       {1, 2}, 1, b_at_11, 3, true},
  };
  for (const auto& c : cases) {
    const std::string before = UtcNow();
    ImportFile(c.content);
    const std::string after = UtcNow();
    EXPECT_EQ(DamagedLines(), c.damaged) << c.name;
    EXPECT_EQ(IdsInDoubt(), c.orphan ? std::vector<std::string>{"a"} : std::vector<std::string>{}) << c.name;
    const StoredReceipt a = Stored("a");
    EXPECT_FALSE(a.finished) << c.name;
    EXPECT_EQ(a.receipt.state, ReceiptState::kInDoubt) << c.name;
    EXPECT_EQ(a.receipt.commands.size(), c.commands) << c.name;
    EXPECT_EQ(a.receipt.port, c.port) << c.name;
    if (c.time.empty()) {
      EXPECT_TRUE(before <= a.receipt.time && a.receipt.time <= after) << c.name << ": " << a.receipt.time;
    } else {
      EXPECT_EQ(a.receipt.time, c.time) << c.name;
    }
    int64_t attempt = 0;
    std::string error;
    EXPECT_FALSE(journal_->Accept(Sample("a"), attempt, error)) << c.name;
    EXPECT_NE(error.find("in the journal already"), std::string::npos) << c.name << ": " << error;
    if (c.content.find(kAcceptedB) != std::string::npos) {
      EXPECT_EQ(Stored("b").receipt.state, ReceiptState::kPrinted) << c.name;
    }
  }
}

// An attempt without its accepted record reads as any other: in the export
// as an accepted record whose receipt says where its records were, which
// the import reads back in doubt; settled as not printed, its id is free.
TEST_F(Import, AnAttemptWithoutItsAcceptedRecordIsReadAndSettledAsAnyOther) {
  ImportFile(Lines({kAcceptedB, kFinishedB, kAccepted.substr(0, 40), kCommand, kFinished}));
  const std::string receipt =
      R"({"damaged":"no whole accepted record before its record at line 4 of )" + paths_[0] + R"("})";
  const std::string exported = Exported();
  EXPECT_EQ(exported, Lines({kAcceptedB, kFinishedB,
                             R"({"record":"accepted","id":"a","time":"2026-12-23T11:00:00.000Z","port":3,"receipt":)" +
                                 receipt + "}",
                             kCommand}));
  std::vector<ReceiptSummary> recent;
  std::string error;
  ASSERT_TRUE(journal_->Recent(std::nullopt, 10, recent, error)) << error;
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].id, "a");
  EXPECT_EQ(recent[0].state, ReceiptState::kInDoubt);

  ImportFile(exported);
  EXPECT_EQ(DamagedLines(), std::vector<uint64_t>{});
  EXPECT_EQ(Exported(), exported);
  StoredReceipt stored;
  EXPECT_EQ(journal_->Resolve("a", {false, "never came out", "2026-12-24T08:00:00.000Z"}, stored, error),
            Resolving::kResolved)
      << error;
  int64_t attempt = 0;
  EXPECT_TRUE(journal_->Accept(Sample("a"), attempt, error)) << error;
}

// Day files, each read in turn: an attempt without its accepted record in
// the first takes its place from the first accepted record of the next,
// and what counts for an id is decided over all of them.
TEST_F(Import, TheFilesOfAJournalAreReadAsOne) {
  ImportFiles({Lines({kCommand}), Lines({kAcceptedB, kFinishedB, Renamed(kAccepted, "c"), Renamed(kFinished, "c")}),
               Lines({Renamed(kAccepted, "c"), Renamed(kNothingSent, "c")})});
  EXPECT_EQ(imported_, 4u);
  EXPECT_EQ(DamagedLines(), std::vector<uint64_t>{});
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].file, paths_[0]);
  EXPECT_EQ(notes_[0].line, 1u);
  const StoredReceipt a = Stored("a");
  EXPECT_EQ(a.receipt.state, ReceiptState::kInDoubt);
  EXPECT_EQ(a.receipt.time, "2026-12-23T11:00:00.000Z");
  EXPECT_EQ(a.receipt.port, 3);
  EXPECT_EQ(Stored("c").receipt.state, ReceiptState::kPrinted);
}

// Of attempts that all sent nothing, the last counts: its time and port
// are what GET and the list show, in one file or over a journal's days.
TEST_F(Import, OfAttemptsThatSentNothingTheLastCounts) {
  std::string later = kAccepted;
  later.replace(later.find("10:00:00"), 8, "12:30:00");
  later.replace(later.find("\"port\":1"), 8, "\"port\":2");
  for (const auto& files : {std::vector<std::string>{Lines({kAccepted, kNothingSent, later, kNothingSent})},
                            std::vector<std::string>{Lines({kAccepted, kNothingSent}), Lines({later, kNothingSent})}}) {
    SCOPED_TRACE(files.size());
    ImportFiles(files);
    const StoredReceipt a = Stored("a");
    EXPECT_EQ((std::tuple{a.receipt.state, a.receipt.time, a.receipt.port}),
              (std::tuple{ReceiptState::kPortUnavailable, std::string("2026-12-23T12:30:00.000Z"), 2}));
    std::vector<ReceiptSummary> listed;
    std::string error;
    ASSERT_TRUE(journal_->Recent(std::nullopt, 10, listed, error)) << error;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].time, "2026-12-23T12:30:00.000Z");
  }
}

}  // namespace
}  // namespace serve
