/*
 * Runs the journal against real SQLite files in a temporary folder and checks what it keeps. A
 * receipt enters through Accept, which yields the attempt number that AddCommand and Finish then
 * need; an attempt with no Finish reads back as in doubt. Most restarts are played by letting one
 * Journal go out of scope and opening another on the same path, so the second can know only what
 * reached the disk. Where the journal's own calls cannot make a state, a test writes it straight
 * into the database or into JSON-lines files for import. The record texts, the time parser and the
 * choice of paths are checked without a journal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "journal/journal.h"
#include "journal_records.h"
#include "sqlite3.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

using namespace lines_records;

TEST(JournalLines, RecordsAreThoseOfEarlierBuilds) {
  JournalReceipt receipt = Sample("a");
  // Compared as whole strings, so the order of keys and the lack of spaces count too. The receipt
  // stands in the line as a JSON object, not as a quoted string.
  EXPECT_EQ(AcceptedRecord(receipt), kAccepted);
  // The empty reason and the closing true leave no key of their own: the record ends with "data".
  EXPECT_EQ(CommandRecord("a", {45, "U1,****,1", 0, "808182838485", "3031", "", true}), kCommand);
  EXPECT_EQ(FinishedRecord("a", ReceiptState::kPrinted), kFinished);
}

TEST(UtcTime, EveryFormTheApiShowsIsATime) {
  // 2026-12-25T10:28:45Z is 1798194525 s after 1970.
  constexpr int64_t kAt = 1798194525000;
  // A fraction is cut to milliseconds, not rounded or read as a plain number: ".8" is 800 and
  // ".87512" is 875. An offset is taken off, so 11:28:45+01:00 and 05:28:45-0500 are both
  // 10:28:45Z. A date alone is its midnight, 37725 s before kAt, but a time of day without a zone
  // is refused. 2026 is no leap year, so February 29 is no date.
  const struct {
    const char* text;
    bool valid;
    int64_t milliseconds;
  } cases[] = {
      {"2026-12-25T10:28:45Z", true, kAt},
      {"2026-12-25T10:28:45.875Z", true, kAt + 875},
      {"2026-12-25T10:28:45.8Z", true, kAt + 800},
      {"2026-12-25T10:28:45.87512Z", true, kAt + 875},
      {"2026-12-25t10:28:45z", true, kAt},
      {"2026-12-25T11:28:45+01:00", true, kAt},
      {"2026-12-25T05:28:45-0500", true, kAt},
      {"2026-12-25", true, kAt - (10 * 3600 + 28 * 60 + 45) * 1000},
      {"1970-01-01T00:00:00Z", true, 0},
      {"2026-02-29", false, 0},
      {"2026-12-25T10:28:45", false, 0},
      {"2026-12-25T24:00:00Z", false, 0},
      {"2026-12-25T10:28:45.Z", false, 0},
      {"2026-12-25 10:28:45Z", false, 0},
      {"2026-12-25T10:28:45Zjunk", false, 0},
      {"yesterday", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 because 0 is a true result, that of 1970-01-01; a parser that wrote nothing
    // would otherwise pass that case.
    int64_t milliseconds = -1;
    EXPECT_EQ(ParseUtcTime(c.text, milliseconds), c.valid) << c.text;
    // What a refused text leaves in the number is not laid down here, so callers must look at the
    // returned bool first.
    if (c.valid) {
      EXPECT_EQ(milliseconds, c.milliseconds) << c.text;
    }
  }
  int64_t now = 0;
  EXPECT_TRUE(ParseUtcTime(UtcNow(), now));
}

TEST(JournalPlace, A100SettingIsImportedIntoADatabaseBesideIt) {
  // mkdtemp writes the folder's name over the six X, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/serve-place-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string f = folder;
  // The 24th is made before the 23rd, so the sorted imports expected below cannot come from the
  // order of creation. "latest" fits the pattern's shape but is no date, and must not be taken for
  // a day file.
  for (const char* name : {"journal-2026-12-24.jsonl", "journal-2026-12-23.jsonl", "journal-latest.jsonl",
                           "kelvora-serve-journal.jsonl", "sales.jsonl"}) {
    std::ofstream(f + "/" + name) << "\n";
  }
  // A ".db" setting is the database itself, and the old default journal beside it is imported. A
  // ".jsonl" setting is the file to import, with kelvora-serve.db made the database in the same
  // folder. "{date}" stands for each day file found there, oldest first. The folder "sub" does not
  // exist, which gives no imports and no error.
  const struct {
    std::string setting;
    std::string database;
    std::vector<std::string> imports;
  } cases[] = {
      {f + "/kelvora-serve.db", f + "/kelvora-serve.db", {f + "/kelvora-serve-journal.jsonl"}},
      {f + "/till.db", f + "/till.db", {f + "/kelvora-serve-journal.jsonl"}},
      {f + "/sales.jsonl", f + "/kelvora-serve.db", {f + "/sales.jsonl"}},
      {f + "/journal-{date}.jsonl", f + "/kelvora-serve.db",
       {f + "/journal-2026-12-23.jsonl", f + "/journal-2026-12-24.jsonl"}},
      {f + "/sub/none.db", f + "/sub/none.db", {}},
  };
  for (const auto& c : cases) {
    const JournalPlace place = PlaceOfJournal(c.setting);
    EXPECT_EQ(place.database, c.database) << c.setting;
    EXPECT_EQ(place.imports, c.imports) << c.setting;
  }
  // The loop uses EXPECT and not ASSERT, so a failed case still reaches this removal.
  std::system(("rm -rf " + f).c_str());
}

// Each test gets a folder of its own, so no journal is left over from another. Journals in one
// test share place_.database, and only one may hold it at a time: put a Journal in its own braces
// when another is to open after it.
class JournalDb : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/serve-journal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    place_.database = folder_ + "/kelvora-serve.db";
  }
  // Runs after the test body has returned, when its Journals are already closed. If mkdtemp
  // failed, folder_ is empty and the command names nothing to remove.
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  // ASSERT_TRUE returns from the function it stands in without a value, so this helper has to be
  // void.
  void Open(Journal& journal) {
    std::string error;
    ASSERT_TRUE(journal.Open(place_, error)) << error;
  }

  // Takes a receipt through its whole life. Command k gets the number 45 + k: the first is 45 with
  // result 0, the second 46 with result -1 and the reason "NAK". It returns a value, so only the
  // EXPECT checks can be used in it.
  int64_t Print(Journal& journal, const JournalReceipt& receipt, ReceiptState state, int commands = 2) {
    std::string error;
    int64_t attempt = 0;
    EXPECT_TRUE(journal.Accept(receipt, attempt, error)) << error;
    for (int k = 0; k < commands; ++k) {
      EXPECT_TRUE(journal.AddCommand(attempt, k, {45 + k, "U1,****,1", k == 1 ? -1 : 0, "80", "", k == 1 ? "NAK" : "", k != 2}, error)) << error;
    }
    // In doubt is never handed to Finish: it is what an attempt without an end amounts to, as when
    // the service stops in the middle of a receipt.
    if (state != ReceiptState::kInDoubt) {
      EXPECT_TRUE(journal.Finish(attempt, state, error)) << error;
    }
    return attempt;
  }

  // Gives "id=state" texts in the order Recent returns them, so that one comparison checks order,
  // choice and state together. Without `since` there is no lower bound in time.
  std::vector<std::string> RecentIds(Journal& journal, std::optional<int64_t> since, std::size_t limit = 500) {
    std::vector<ReceiptSummary> recent;
    std::string error;
    EXPECT_TRUE(journal.Recent(since, limit, recent, error)) << error;
    std::vector<std::string> ids;
    for (const ReceiptSummary& summary : recent) ids.push_back(summary.id + "=" + std::string(StateName(summary.state)));
    return ids;
  }

  std::string folder_;
  // Its imports are empty unless a test fills them in before it opens the journal.
  JournalPlace place_;
};

TEST_F(JournalDb, AReceiptOutlivesTheServiceInTheOrderOfCommits) {
  {
    Journal journal;
    Open(journal);
    // The clock went back between the two: the order is the commits'.
    Print(journal, Sample("late", "2026-12-26T10:00:00.000Z"), ReceiptState::kPrinted);
    Print(journal, Sample("early", "2026-12-24T10:00:00.000Z"), ReceiptState::kIncomplete);
    Print(journal, Sample("cut", "2026-12-25T10:00:00.000Z"), ReceiptState::kInDoubt, 1);
  }
  // Stands for the service's next start: all that follows is read from the files the first journal
  // left.
  Journal journal;
  Open(journal);
  StoredReceipt stored;
  std::string error;
  ASSERT_TRUE(journal.Find("early", stored, error)) << error;
  // Finished means that an end was recorded, not that the receipt came out: this one ended
  // incomplete.
  EXPECT_TRUE(stored.finished);
  EXPECT_EQ(stored.receipt.state, ReceiptState::kIncomplete);
  EXPECT_EQ(stored.receipt.time, "2026-12-24T10:00:00.000Z");
  ASSERT_EQ(stored.receipt.commands.size(), 2u);
  EXPECT_EQ(stored.receipt.commands[1].SequenceNumber, 46);
  EXPECT_EQ(stored.receipt.commands[1].result, -1);
  ASSERT_TRUE(journal.Find("cut", stored, error));
  EXPECT_FALSE(stored.finished);
  EXPECT_EQ(stored.receipt.state, ReceiptState::kInDoubt);
  EXPECT_FALSE(journal.Find("none", stored, error));
  // An unknown id also makes Find return false; the empty error tells it from a read that failed.
  EXPECT_TRUE(error.empty());

  // The latest commit comes first. Sorted by received time, "late" would lead instead.
  EXPECT_EQ(RecentIds(journal, std::nullopt), (std::vector<std::string>{"cut=in_doubt", "early=incomplete", "late=printed"}));
  EXPECT_EQ(RecentIds(journal, std::nullopt, 2), (std::vector<std::string>{"cut=in_doubt", "early=incomplete"}));
  // Compared as times, not as text.
  int64_t since = 0;
  ASSERT_TRUE(ParseUtcTime("2026-12-25T10:00:00Z", since));
  // The bound itself is included: "cut" was received at exactly this time. As text it would be
  // lost, since "10:00:00.000Z" sorts before "10:00:00Z" ('.' comes before 'Z'). The bound only
  // filters; the order stays that of the commits.
  EXPECT_EQ(RecentIds(journal, since), (std::vector<std::string>{"cut=in_doubt", "late=printed"}));
}

TEST_F(JournalDb, OnlyAnIdThatSentNothingIsTakenAgain) {
  Journal journal;
  Open(journal);
  // No command went out and the port was not available, so nothing can be on paper and the id may
  // be used again.
  Print(journal, Sample("free"), ReceiptState::kPortUnavailable, 0);
  Print(journal, Sample("free", "2026-12-23T11:00:00.000Z"), ReceiptState::kPrinted);
  StoredReceipt stored;
  std::string error;
  ASSERT_TRUE(journal.Find("free", stored, error));
  EXPECT_EQ(stored.receipt.state, ReceiptState::kPrinted);
  EXPECT_EQ(stored.receipt.time, "2026-12-23T11:00:00.000Z");
  // The id is listed once, by its newer attempt; the one that sent nothing no longer shows.
  EXPECT_EQ(RecentIds(journal, std::nullopt), (std::vector<std::string>{"free=printed"}));
  // Printed and in doubt both block the id, since a second try could put the same receipt on paper
  // twice.
  for (const ReceiptState state : {ReceiptState::kPrinted, ReceiptState::kInDoubt}) {
    Print(journal, Sample(std::string(StateName(state))), state);
    int64_t attempt = 0;
    EXPECT_FALSE(journal.Accept(Sample(std::string(StateName(state))), attempt, error)) << StateName(state);
    EXPECT_NE(error.find("in the journal already"), std::string::npos) << error;
  }
}

TEST_F(JournalDb, ExportWritesTheLinesOfEarlierBuilds) {
  {
    Journal journal;
    Open(journal);
    Print(journal, Sample("a"), ReceiptState::kPrinted, 1);
    Print(journal, Sample("b", "2026-12-24T00:00:00.000Z"), ReceiptState::kInDoubt, 0);
  }
  Journal journal;
  Open(journal);
  std::string out, error;
  // The sink only appends and answers true, so the test does not depend on how the export splits
  // its text into pieces.
  ASSERT_TRUE(journal.Export(std::nullopt, [&out](std::string_view lines) { return out.append(lines), true; }, error));
  const std::string command =
      R"({"record":"command","id":"a","SequenceNumber":45,"text":"U1,****,1","result":0,"status":"80","data":""})";
  // "b" has no finished line. In these lines, doubt is shown by the missing end and not by a
  // record of its own.
  EXPECT_EQ(out, Lines({kAccepted, command, kFinished,
                        R"({"record":"accepted","id":"b","time":"2026-12-24T00:00:00.000Z","port":1,"receipt":{"kind":"storno","items":[]}})"}));
  out.clear();
  int64_t since = 0;
  // One millisecond after "a" was received, which leaves out "a" together with its command and its
  // end.
  ASSERT_TRUE(ParseUtcTime("2026-12-23T10:00:00.001Z", since));
  ASSERT_TRUE(journal.Export(since, [&out](std::string_view lines) { return out.append(lines), true; }, error));
  // The first 30 characters reach just past the id, enough to show that no line of "a" comes
  // first.
  EXPECT_EQ(out.substr(0, 30), R"({"record":"accepted","id":"b",)");
}

// An operator's decision outlives the service: printed, the id replays
// as printed; not printed, it is taken again and printed anew. Only an
// attempt in doubt is settled, once.
TEST_F(JournalDb, AnIdInDoubtIsSettledOnceAndOutlivesTheService) {
  const Resolution whole{true, "came out whole", "2026-12-24T08:00:00.000Z"};
  const Resolution none{false, "", "2026-12-24T08:01:00.000Z"};
  {
    Journal journal;
    Open(journal);
    Print(journal, Sample("yes"), ReceiptState::kInDoubt, 1);
    Print(journal, Sample("no"), ReceiptState::kInDoubt, 1);
    Print(journal, Sample("done"), ReceiptState::kIncomplete, 1);
    // The order of the cases matters: the third and fourth try to turn round the decisions made by
    // the first two, and must find them unchanged. A decision of "not printed" leaves the state in
    // doubt and only frees the id.
    const struct {
      const char* id;
      Resolution resolution;
      Resolving outcome;
      ReceiptState state;  // as the attempt stands after
    } cases[] = {
        {"yes", whole, Resolving::kResolved, ReceiptState::kPrinted},
        {"no", none, Resolving::kResolved, ReceiptState::kInDoubt},
        {"yes", none, Resolving::kResolvedBefore, ReceiptState::kPrinted},
        {"no", whole, Resolving::kResolvedBefore, ReceiptState::kInDoubt},
        {"done", whole, Resolving::kNotInDoubt, ReceiptState::kIncomplete},
        {"none", whole, Resolving::kUnknown, ReceiptState::kInDoubt},
    };
    for (const auto& c : cases) {
      // New for each case, so that a receipt filled in by the case before cannot pass for this
      // one's.
      StoredReceipt stored;
      std::string error;
      EXPECT_EQ(journal.Resolve(c.id, c.resolution, stored, error), c.outcome) << c.id << ": " << error;
      // A refusal to settle is an answer, told by the outcome alone; the error stays empty for it.
      EXPECT_TRUE(error.empty()) << c.id << ": " << error;
      if (c.outcome == Resolving::kUnknown) continue;
      EXPECT_EQ(stored.receipt.state, c.state) << c.id;
    }
  }
  Journal journal;
  Open(journal);
  StoredReceipt stored;
  std::string error;
  ASSERT_TRUE(journal.Find("yes", stored, error)) << error;
  EXPECT_EQ(stored.receipt.state, ReceiptState::kPrinted);
  ASSERT_TRUE(stored.receipt.resolution);
  EXPECT_TRUE(stored.receipt.resolution->printed);
  EXPECT_EQ(stored.receipt.resolution->note, "came out whole");
  EXPECT_EQ(stored.receipt.resolution->time, "2026-12-24T08:00:00.000Z");
  EXPECT_EQ(stored.receipt.commands.size(), 1u);
  ASSERT_TRUE(journal.Find("no", stored, error)) << error;
  EXPECT_EQ(stored.receipt.state, ReceiptState::kInDoubt);
  ASSERT_TRUE(stored.receipt.resolution);
  EXPECT_FALSE(stored.receipt.resolution->printed);
  // Settling does not move a receipt: "done" was accepted last and still comes first, though the
  // others were decided on after it.
  EXPECT_EQ(RecentIds(journal, std::nullopt), (std::vector<std::string>{"done=incomplete", "no=in_doubt", "yes=printed"}));
  int64_t attempt = 0;
  EXPECT_FALSE(journal.Accept(Sample("yes"), attempt, error));
  EXPECT_NE(error.find("in the journal already"), std::string::npos) << error;
  // Printed anew: the new attempt counts, without the old one's decision.
  Print(journal, Sample("no", "2026-12-24T09:00:00.000Z"), ReceiptState::kPrinted, 1);
  ASSERT_TRUE(journal.Find("no", stored, error)) << error;
  EXPECT_EQ(stored.receipt.state, ReceiptState::kPrinted);
  EXPECT_EQ(stored.receipt.time, "2026-12-24T09:00:00.000Z");
  EXPECT_FALSE(stored.receipt.resolution);
  std::vector<ReceiptSummary> recent;
  ASSERT_TRUE(journal.Recent(std::nullopt, 500, recent, error)) << error;
  // Three ids from four attempts, as the first attempt of "no" has given way to the second.
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].id + "=" + std::string(StateName(recent[0].state)), "no=printed");
  EXPECT_FALSE(recent[0].resolution);
  ASSERT_EQ(recent[2].id, "yes");
  ASSERT_TRUE(recent[2].resolution);
  EXPECT_EQ(recent[2].resolution->note, "came out whole");

  std::string out;
  ASSERT_TRUE(journal.Export(std::nullopt, [&out](std::string_view lines) { return out.append(lines), true; }, error));
  const auto accepted = [](const std::string& id, const std::string& time = "2026-12-23T10:00:00.000Z") {
    return R"({"record":"accepted","id":")" + id + R"(","time":")" + time +
           R"(","port":1,"receipt":{"kind":"storno","items":[]}})";
  };
  const auto command = [](const std::string& id) {
    return R"({"record":"command","id":")" + id +
           R"(","SequenceNumber":45,"text":"U1,****,1","result":0,"status":"80","data":""})";
  };
  // Attempts come in the order they were accepted, each with its own lines together. The old
  // attempt of "no" is still exported with its decision, though Find and Recent no longer show it.
  // A settled attempt has a resolved line and no finished line.
  const std::string exported =
      Lines({accepted("yes"), command("yes"),
             R"({"record":"resolved","id":"yes","printed":true,"note":"came out whole","time":"2026-12-24T08:00:00.000Z"})",
             accepted("no"), command("no"),
             R"({"record":"resolved","id":"no","printed":false,"note":"","time":"2026-12-24T08:01:00.000Z"})",
             accepted("done"), command("done"), R"({"record":"finished","id":"done","state":"incomplete"})",
             accepted("no", "2026-12-24T09:00:00.000Z"), command("no"),
             R"({"record":"finished","id":"no","state":"printed"})"});
  EXPECT_EQ(out, exported);
  EXPECT_EQ(ResolvedRecord("no", none), R"({"record":"resolved","id":"no","printed":false,"note":"","time":"2026-12-24T08:01:00.000Z"})");
  // Imported as JSON lines of earlier builds, the decisions are passed over: what was settled
  // reads in doubt, which is never sent again.
  const std::string lines = folder_ + "/exported.jsonl";
  std::ofstream(lines) << exported;
  Journal imported;
  std::string imported_error;
  ASSERT_TRUE(imported.Open({folder_ + "/imported.db", {lines}}, imported_error)) << imported_error;
  // Counts attempts and not ids: "yes", "no", "done" and "no" again.
  EXPECT_EQ(imported.imported(), 4u);
  ASSERT_TRUE(imported.Find("yes", stored, error)) << error;
  EXPECT_EQ(stored.receipt.state, ReceiptState::kInDoubt);
  EXPECT_FALSE(stored.receipt.resolution);
  // Printed because of the second attempt's finished record, not because of any decision.
  ASSERT_TRUE(imported.Find("no", stored, error)) << error;
  EXPECT_EQ(stored.receipt.state, ReceiptState::kPrinted);
  out.clear();
  ASSERT_TRUE(imported.Export(std::nullopt, [&out](std::string_view text) { return out.append(text), true; }, error));
  // The same lines as were read in, less the two resolved ones.
  EXPECT_EQ(out, Lines({accepted("yes"), command("yes"), accepted("no"), command("no"), accepted("done"),
                        command("done"), R"({"record":"finished","id":"done","state":"incomplete"})",
                        accepted("no", "2026-12-24T09:00:00.000Z"), command("no"),
                        R"({"record":"finished","id":"no","state":"printed"})"}));
}

// The overview's receipts in doubt: every one, however many came after it,
// with its commands; none that was settled, finished, or gave way to a new
// attempt.
TEST_F(JournalDb, EveryReceiptInDoubtIsFoundHoweverOld) {
  {
    Journal journal;
    Open(journal);
    Print(journal, Sample("old-cut", "2026-12-20T10:00:00.000Z"), ReceiptState::kInDoubt, 2);
    Print(journal, Sample("yes"), ReceiptState::kInDoubt, 1);
    Print(journal, Sample("no"), ReceiptState::kInDoubt, 1);
    Print(journal, Sample("again"), ReceiptState::kPortUnavailable, 0);
    // The second attempt is the one that counts, so "again" must be found, and only once.
    Print(journal, Sample("again"), ReceiptState::kInDoubt, 1);
    Print(journal, Sample("done"), ReceiptState::kIncomplete, 1);
    StoredReceipt stored;
    std::string error;
    // Either decision, printed or not, takes a receipt off the list, although the state of "no"
    // remains in doubt.
    EXPECT_EQ(journal.Resolve("yes", {true, "", "2026-12-24T08:00:00.000Z"}, stored, error), Resolving::kResolved);
    EXPECT_EQ(journal.Resolve("no", {false, "", "2026-12-24T08:00:00.000Z"}, stored, error), Resolving::kResolved);
  }
  // 600 printed after them, and among those one that a JSON-lines journal's
  // finished record left in doubt, and an unfinished attempt that no longer
  // counts.
  sqlite3* db = nullptr;
  // Filled in through SQLite itself, which the braces above allow by closing the journal first.
  ASSERT_EQ(sqlite3_open(place_.database.c_str(), &db), SQLITE_OK);
  // In these rows `counts` is 1 for the attempt that stands for its id and 0 for one that gave
  // way. A `state` of NULL is an attempt without an end.
  const std::string insert = "INSERT INTO receipts (id, received, received_ms, port, receipt, state, counts) VALUES ";
  std::string rows;
  for (int k = 0; k < 600; ++k) {
    rows += std::string(rows.empty() ? "" : ",") + "('bulk-" + std::to_string(k) +
            "', '2026-12-25T10:00:00.000Z', 0, 1, '{}', 'printed', 1)";
    // Here the doubt is written out as a state, where an attempt that was cut off has NULL;
    // InDoubt has to find both.
    if (k == 300) rows += ",('imported', '2026-12-25T10:00:00.000Z', 0, 1, '{}', 'in_doubt', 1)";
    // Has no end, but "bulk-7" already has a printed attempt that counts, so this one must stay
    // off the list.
    if (k == 400) rows += ",('bulk-7', '2026-12-25T10:00:00.000Z', 0, 1, '{}', NULL, 0)";
  }
  EXPECT_EQ(sqlite3_exec(db, (insert + rows).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  Journal journal;
  Open(journal);
  Print(journal, Sample("new-cut", "2026-12-26T10:00:00.000Z"), ReceiptState::kInDoubt, 1);
  std::vector<JournalReceipt> in_doubt;
  std::string error;
  ASSERT_TRUE(journal.InDoubt(in_doubt, error)) << error;
  std::vector<std::string> ids;
  for (const JournalReceipt& receipt : in_doubt) ids.push_back(receipt.id);
  // The latest commit first again, with the 600 printed rows between "new-cut" and "again" passed
  // over.
  EXPECT_EQ(ids, (std::vector<std::string>{"new-cut", "imported", "again", "old-cut"}));
  // The EXPECT above does not stop the test, so the size has to be made sure of before the
  // elements are reached by index.
  ASSERT_EQ(in_doubt.size(), 4u);
  const JournalReceipt& old_cut = in_doubt[3];
  EXPECT_EQ(old_cut.time, "2026-12-20T10:00:00.000Z");
  EXPECT_EQ(old_cut.port, 1);
  EXPECT_EQ(old_cut.receipt_json, R"({"kind":"storno","items":[]})");
  EXPECT_EQ(old_cut.state, ReceiptState::kInDoubt);
  EXPECT_FALSE(old_cut.resolution);
  ASSERT_EQ(old_cut.commands.size(), 2u);
  EXPECT_EQ(old_cut.commands[0].SequenceNumber, 45);
  EXPECT_EQ(old_cut.commands[0].result, 0);
  EXPECT_EQ(old_cut.commands[0].status_hex, "80");
  EXPECT_EQ(old_cut.commands[1].SequenceNumber, 46);
  EXPECT_EQ(old_cut.commands[1].result, -1);
  EXPECT_EQ(old_cut.commands[1].reason, "NAK");
  EXPECT_EQ(in_doubt[2].commands.size(), 1u);
  // The imported row has no commands at all, and must be listed all the same.
  EXPECT_EQ(in_doubt[1].commands.size(), 0u);
  EXPECT_EQ(in_doubt[0].commands.size(), 1u);
  // Far beyond the most recent 500.
  const std::vector<std::string> recent = RecentIds(journal, std::nullopt);
  // More than 500 receipts came after "old-cut", so a list of doubts drawn from Recent would miss
  // it.
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "old-cut=in_doubt"), 0);
}

// A journal made before decisions were kept takes them from its next start.
TEST_F(JournalDb, AJournalWithoutDecisionsTakesThem) {
  {
    Journal journal;
    Open(journal);
    Print(journal, Sample("cut"), ReceiptState::kInDoubt, 1);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(place_.database.c_str(), &db), SQLITE_OK);
  // Leaves the file as a journal without that table would have it; the Open below has to cope and
  // make room for decisions.
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE resolutions", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Journal journal;
  Open(journal);
  StoredReceipt stored;
  std::string error;
  ASSERT_TRUE(journal.Find("cut", stored, error)) << error;
  EXPECT_FALSE(stored.receipt.resolution);
  EXPECT_EQ(journal.Resolve("cut", {false, "torn", "2026-12-24T08:00:00.000Z"}, stored, error), Resolving::kResolved)
      << error;
  int64_t attempt = 0;
  // Accept takes the id only because the decision was really stored: while in doubt, "cut" would
  // be refused.
  EXPECT_TRUE(journal.Accept(Sample("cut"), attempt, error)) << error;
}

TEST_F(JournalDb, AJsonLinesJournalIsImportedOnceWithEveryOutcome) {
  // Day files read in name order, with the clock gone back between them:
  // the id printed on the later-named day and sent nothing on the other
  // stays printed, whatever order the files give.
  const std::string later = folder_ + "/journal-2026-12-26.jsonl";
  const std::string earlier = folder_ + "/journal-2026-12-25.jsonl";
  std::ofstream(later) << Lines({Renamed(kAccepted, "x"), R"({"record":"finished","id":"x","state":"port_unavailable"})"});
  // The last line is cut after its first ten characters and has no line end, as a write broken off
  // would leave it. It must neither end "a" nor stop the import.
  std::ofstream(earlier) << Lines({Renamed(kAccepted, "x"), Renamed(kCommand, "x"), Renamed(kFinished, "x"), kAccepted,
                                   kCommand})
                         << kFinished.substr(0, 10);
  place_.imports = {earlier, later};
  {
    Journal journal;
    Open(journal);
    // Two attempts from the first file, "x" and "a", and one more of "x" from the second.
    EXPECT_EQ(journal.imported(), 3u);
    StoredReceipt stored;
    std::string error;
    ASSERT_TRUE(journal.Find("x", stored, error));
    // The port_unavailable attempt is read last, yet must not replace the printed one: that would
    // free the id and let the receipt be printed again.
    EXPECT_EQ(stored.receipt.state, ReceiptState::kPrinted);
    ASSERT_TRUE(journal.Find("a", stored, error));
    EXPECT_EQ(stored.receipt.state, ReceiptState::kInDoubt);
    EXPECT_EQ(stored.receipt.commands.size(), 1u);
  }
  // Read at the first start only; the old files are left as they were.
  std::ofstream(later, std::ios::app) << Lines({Renamed(kAccepted, "new")});
  Journal journal;
  Open(journal);
  // The place still names both files; it is the database already being there that keeps them from
  // being read again.
  EXPECT_EQ(journal.imported(), 0u);
  StoredReceipt stored;
  std::string error;
  EXPECT_FALSE(journal.Find("new", stored, error));
}

TEST_F(JournalDb, WhatIsNoDatabaseIsRefusedAtStart) {
  mkdir((folder_ + "/folder.db").c_str(), 0700);
  // A plain open of a FIFO for reading waits until someone writes to it, so this case also shows
  // that a start answers and does not hang.
  mkfifo((folder_ + "/fifo.db").c_str(), 0600);
  // Longer than the 100 bytes of an SQLite header, so it is refused for what it holds and not for
  // being short.
  std::ofstream(folder_ + "/text.db") << "this is no database, but it is long enough to be read as one........"
                                         "..............................................................";
  // The last case shows that a missing folder is not made on the way.
  const struct {
    std::string path;
    const char* words;
  } cases[] = {
      {folder_ + "/folder.db", "is a folder, not a database file"},
      {folder_ + "/fifo.db", "is a FIFO, not a database file"},
      {"/dev/zero", "is a device, not a database file"},
      {folder_ + "/text.db", "is not a kelvora-serve database"},
      {folder_ + "/no-such-folder/kelvora-serve.db", "cannot be opened"},
  };
  for (const auto& c : cases) {
    Journal journal;
    std::string error;
    EXPECT_FALSE(journal.Open({c.path, {}}, error)) << c.path;
    EXPECT_NE(error.find(c.words), std::string::npos) << c.path << ": " << error;
  }
}

TEST_F(JournalDb, ASecondServiceIsRefused) {
  Journal first;
  Open(first);
  Print(first, Sample("a"), ReceiptState::kPrinted);
  Journal second;
  std::string error;
  // Lets a caller tell "another service has it" from other failures without reading the message.
  bool held = false;
  EXPECT_FALSE(second.Open(place_, error, &held));
  EXPECT_TRUE(held);
  EXPECT_NE(error.find("held by another kelvora-serve"), std::string::npos) << error;
}

TEST_F(JournalDb, AMovedOrRemovedFileIsSeenWithItsReason) {
  // SQLite keeps its write-ahead log beside the database under the same name with "-wal" added.
  const std::string database = place_.database, log = place_.database + "-wal", aside = folder_ + "/aside";
  const std::string database_gone = "the journal " + database + " was moved or removed while the service ran";
  const std::string log_gone = "the journal's write-ahead log " + log + " was moved or removed while the service ran";
  const auto moves = [](const std::string& from, const std::string& to) {
    // Both paths are captured by value, because the returned function is called after the
    // parameters are gone.
    return [from, to] { return std::rename(from.c_str(), to.c_str()); };
  };
  const auto removes = [](const std::string& path) { return [path] { return unlink(path.c_str()); }; };
  // The steps build on one another and must run in this order, with one journal open throughout.
  // Putting a file back clears the finding. A folder under the log's name does not count as the
  // log, and when both files are gone the database is the one named.
  const struct {
    const char* step;
    std::function<int()> make;
    std::string words;  // empty: not moved
  } steps[] = {
      {"as it was opened", [] { return 0; }, ""},
      {"the database renamed", moves(database, aside), database_gone},
      {"the database back", moves(aside, database), ""},
      {"the log renamed", moves(log, aside), log_gone},
      {"the log back", moves(aside, log), ""},
      {"the log removed", removes(log), log_gone},
      {"a folder in the log's place", [log] { return mkdir(log.c_str(), 0700); }, log_gone},
      {"the database removed as well", removes(database), database_gone},
  };
  Journal journal;
  Open(journal);
  Print(journal, Sample("a"), ReceiptState::kPrinted);
  for (const auto& step : steps) {
    ASSERT_EQ(step.make(), 0) << step.step;
    std::string why;
    EXPECT_EQ(journal.Moved(why), !step.words.empty()) << step.step;
    // Only the start of the reason is compared. For a step with no words this compares two empty
    // texts, so the check above is the one that counts there.
    EXPECT_EQ(why.substr(0, step.words.size()), step.words) << step.step;
  }
}

TEST_F(JournalDb, WhatARemovedLogHeldIsKeptByTheStop) {
  {
    Journal journal;
    Open(journal);
    // Cut off: nothing but the log holds its records yet.
    Print(journal, Sample("cut"), ReceiptState::kInDoubt);
    // Takes away only the name: the file lives on for as long as the journal has it open, so the
    // stop at the end of these braces can still save its records.
    ASSERT_EQ(unlink((place_.database + "-wal").c_str()), 0);
    std::string why;
    ASSERT_TRUE(journal.Moved(why));
  }
  Journal journal;
  Open(journal);
  StoredReceipt stored;
  std::string error;
  // The removed log can no longer be found by name, so what is read here must have reached the
  // database when the first journal closed.
  ASSERT_TRUE(journal.Find("cut", stored, error)) << error;
  EXPECT_EQ(stored.receipt.state, ReceiptState::kInDoubt);
  EXPECT_EQ(stored.receipt.commands.size(), 2u);
}

}  // namespace
}  // namespace serve
