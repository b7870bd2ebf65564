// journal_faults_test: the journal over a file layer that fails its writes,
// at every write in turn, once (a failing disk) or from then on until space
// is freed (a full disk). Whatever fails, a receipt whose accepted record was
// reported written is in the journal at the next start and so never sent
// again, one reported not written is not there to block its id, and once
// writes succeed again every record held back reaches the journal. Built
// natively and as a Windows program run under Wine; prints one line per
// failed check and a summary, and exits 0 only when every check held.
#include <chrono>
#include <cstdio>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "failing_vfs.h"
#include "journal/journal.h"

namespace {

namespace fs = std::filesystem;

int checks = 0, failures = 0;

void Check(bool holds, const std::string& what) {
  ++checks;
  if (!holds) {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

serve::JournalReceipt Receipt(int n) {
  return {"r" + std::to_string(n), "2026-12-25T10:00:0" + std::to_string(n) + ".000Z", 1,
          R"({"kind":"storno","items":[]})", serve::ReceiptState::kQueued, {}, std::nullopt};
}

serve::CommandOutcome Command(int k) { return {45 + k, "U1,****,1", 0, "808182838485", "3031", "", true}; }

constexpr int kReceipts = 3;
constexpr int kCommands = 4;

struct Outcome {
  bool accepted = false;
};

// One run: `kReceipts` receipts printed with writes failing from `at` on;
// then, for a full disk, space freed and one receipt more. False when no
// write failed (every fault point has been tried).
bool RunOnce(const fs::path& folder, long at, bool lasting) {
  const std::string where = std::string(lasting ? "full disk" : "one failed write") + " at write " + std::to_string(at);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const serve::JournalPlace place{(folder / "kelvora-serve.db").string(), {}};
  Outcome outcomes[kReceipts + 1];
  long failed = 0;
  {
    serve::Journal journal;
    std::string error;
    if (!journal.Open(place, error)) {
      Check(false, where + ": the journal opens: " + error);
      return false;
    }
    failing_vfs::FailFrom(at, lasting);
    for (int n = 0; n < kReceipts; ++n) {
      int64_t attempt = 0;
      outcomes[n].accepted = journal.Accept(Receipt(n), attempt, error);
      if (!outcomes[n].accepted) {
        Check(error.find("cannot be written") != std::string::npos, where + ": a failed accept says why: " + error);
        continue;
      }
      for (int k = 0; k < kCommands; ++k) journal.AddCommand(attempt, k, Command(k), error);
      journal.Finish(attempt, serve::ReceiptState::kPrinted, error);
    }
    failed = failing_vfs::state().failed;
    failing_vfs::Heal();
    if (lasting) {
      int64_t attempt = 0;
      outcomes[kReceipts].accepted = journal.Accept(Receipt(kReceipts), attempt, error);
      Check(outcomes[kReceipts].accepted, where + ": once space is freed a receipt is accepted: " + error);
      for (int k = 0; k < kCommands; ++k) {
        Check(journal.AddCommand(attempt, k, Command(k), error), where + ": and its commands written: " + error);
      }
      Check(journal.Finish(attempt, serve::ReceiptState::kPrinted, error), where + ": and its end: " + error);
    }
    if (failed == 0) return false;
  }
  // The next start.
  serve::Journal journal;
  std::string error;
  if (!journal.Open(place, error)) {
    Check(false, where + ": the journal opens at the next start: " + error);
    return true;
  }
  const int receipts = lasting ? kReceipts + 1 : kReceipts;
  for (int n = 0; n < receipts; ++n) {
    const std::string id = Receipt(n).id;
    serve::StoredReceipt stored;
    const bool found = journal.Find(id, stored, error);
    Check(error.empty(), where + ": " + id + " is read: " + error);
    if (outcomes[n].accepted) {
      // Never sent twice: the id is known at the next start.
      Check(found, where + ": " + id + ", accepted, is in the journal at the next start");
      if (!found) continue;
      Check(stored.receipt.state == serve::ReceiptState::kPrinted || stored.receipt.state == serve::ReceiptState::kInDoubt,
            where + ": " + id + " is printed or in doubt, never free again");
      if (stored.finished) {
        Check(stored.receipt.commands.size() == kCommands,
              where + ": " + id + " finished holds its " + std::to_string(kCommands) + " commands, not " +
                  std::to_string(stored.receipt.commands.size()));
      }
      // Writes that succeed again carry every record held back.
      if (lasting) Check(stored.finished, where + ": " + id + "'s end reached the journal once writes succeeded");
    } else if (found) {
      // A commit reported failed whose record the disk kept after all: the
      // id is in doubt, which blocks it but sends nothing.
      Check(!stored.finished && stored.receipt.commands.empty(),
            where + ": " + id + ", not accepted, is at most an attempt in doubt with nothing sent");
    }
  }
  return true;
}

// One import of a JSON-lines journal with writes failing from `at` on: the
// start fails and says so, or imports it whole; the next start finds every
// id as that journal has it, never half an import. False when no write
// failed.
bool RunImportOnce(const fs::path& folder, long at, bool lasting) {
  const std::string where =
      std::string(lasting ? "import, full disk" : "import, one failed write") + " at write " + std::to_string(at);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const serve::JournalPlace place{(folder / "kelvora-serve.db").string(),
                                  {(folder / "kelvora-serve-journal.jsonl").string()}};
  {
    // "r0" printed, "r1" cut off, "r2" sent with its accepted line cut.
    std::FILE* lines = std::fopen(place.imports[0].c_str(), "wb");
    std::fputs(serve::AcceptedRecord(Receipt(0)).c_str(), lines);
    for (int k = 0; k < kCommands; ++k) std::fprintf(lines, "\n%s", serve::CommandRecord("r0", Command(k)).c_str());
    std::fprintf(lines, "\n%s\n%s", serve::FinishedRecord("r0", serve::ReceiptState::kPrinted).c_str(),
                 serve::AcceptedRecord(Receipt(1)).c_str());
    std::fprintf(lines, "\n%s\n%.30s\n%s\n%s\n", serve::CommandRecord("r1", Command(0)).c_str(),
                 serve::AcceptedRecord(Receipt(2)).c_str(), serve::CommandRecord("r2", Command(0)).c_str(),
                 serve::FinishedRecord("r2", serve::ReceiptState::kPrinted).c_str());
    std::fclose(lines);
  }
  bool opened = false;
  long failed = 0;
  {
    serve::Journal journal;
    std::string error;
    failing_vfs::FailFrom(at, lasting);
    opened = journal.Open(place, error);
    failed = failing_vfs::state().failed;
    failing_vfs::Heal();
    if (opened) {
      Check(journal.imported() == kReceipts, where + ": a start that opens imports every receipt, not " +
                                                 std::to_string(journal.imported()));
    } else {
      Check(error.find("cannot be") != std::string::npos, where + ": a failed start says why: " + error);
    }
  }
  serve::Journal journal;
  std::string error;
  if (!journal.Open(place, error)) {
    Check(false, where + ": the journal opens at the next start: " + error);
    return failed != 0;
  }
  // A start reported failed whose commit the disk kept after all finds the
  // import done.
  Check(journal.imported() == (opened ? 0 : kReceipts) || (!opened && journal.imported() == 0),
        where + ": imported once, whole: " + std::to_string(journal.imported()) + " at the next start");
  const struct {
    const char* id;
    serve::ReceiptState state;
    std::size_t commands;
  } expected[] = {{"r0", serve::ReceiptState::kPrinted, kCommands},
                  {"r1", serve::ReceiptState::kInDoubt, 1},
                  {"r2", serve::ReceiptState::kInDoubt, 1}};
  for (const auto& e : expected) {
    serve::StoredReceipt stored;
    const bool found = journal.Find(e.id, stored, error);
    Check(found && stored.receipt.state == e.state && stored.receipt.commands.size() == e.commands,
          where + ": " + e.id + " is as the JSON-lines journal has it at the next start");
  }
  return failed != 0;
}

}  // namespace

int main() {
  failing_vfs::Install();
  // Two builds' runs may go side by side: a folder of this run's own.
  const fs::path folder = fs::temp_directory_path() / ("kelvora-journal-faults-" + std::to_string(std::random_device{}()) +
                                                       "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (const bool lasting : {false, true}) {
    long at = 0;
    while (RunOnce(folder, at, lasting) && at < 1000) ++at;
    Check(at > 10, std::string(lasting ? "full disk" : "one failed write") + ": more than ten fault points, " +
                       std::to_string(at) + " tried");
    at = 0;
    while (RunImportOnce(folder, at, lasting) && at < 1000) ++at;
    Check(at > 10, std::string(lasting ? "import, full disk" : "import, one failed write") +
                       ": more than ten fault points, " + std::to_string(at) + " tried");
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  std::printf("%d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
