// The journal's seal: its slots read back only whole, and a write cut at
// any byte (the first, which makes the file, and each later one, in place)
// leaves a seal that the next start takes, never one that blocks it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "journal/journal.h"
#include "journal/journal_seal.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

const std::string kIdentity = "0123456789abcdef0123456789abcdef";

// The slot of {kIdentity, 7 receipts, the last "sale-7"}, write 3, written
// out by hand; its check is FNV-1a of the five lines above it.
std::string HandWrittenSlot() {
  std::string text =
      "kelvora-serve seal 1\n"
      "write 3\n"
      "journal 0123456789abcdef0123456789abcdef\n"
      "receipts 7\n"
      "last \"sale-7\"\n";
  uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char check[16];
  std::snprintf(check, sizeof check, "check %08x\n", static_cast<unsigned>(hash));
  text += check;
  text.resize(kSealSlotBytes, '\0');
  return text;
}

TEST(SealSlot, IsReadBackOnlyWhole) {
  const std::string slot = HandWrittenSlot();
  EXPECT_EQ(SealSlot({kIdentity, 7, "sale-7"}, 3), slot);
  Seal seal;
  uint64_t write = 0;
  ASSERT_TRUE(ParseSealSlot(slot, seal, write));
  EXPECT_EQ((std::tuple{seal.journal, seal.receipts, seal.last, write}),
            (std::tuple{kIdentity, int64_t{7}, std::string("sale-7"), uint64_t{3}}));
  // Any byte of its text changed is a slot that holds no seal.
  const std::size_t text = slot.find('\0');
  for (std::size_t at = 0; at < text; ++at) {
    std::string changed = slot;
    changed[at] = static_cast<char>(changed[at] ^ 0x04);
    EXPECT_FALSE(ParseSealSlot(changed, seal, write)) << "byte " << at;
  }
  // An id too long for the slot is left out; the count is kept.
  ASSERT_TRUE(ParseSealSlot(SealSlot({kIdentity, 9, std::string(600, 'x')}, 4), seal, write));
  EXPECT_EQ((std::tuple{seal.receipts, seal.last}), (std::tuple{int64_t{9}, std::string()}));
}

// The platform's calls, but the write armed next stops after `cut` bytes,
// as a power cut would stop it.
struct Cut {
  static inline long cut = -1;  // -1: no write is cut
  static void Arm(long bytes) { cut = bytes; }
  static bool Take(std::string_view& bytes) {
    if (cut < 0) return true;
    bytes = bytes.substr(0, static_cast<std::size_t>(cut));
    cut = -1;
    return false;
  }
  static bool WriteTemporary(const std::string& temporary, std::string_view content, std::string& error) {
    if (Take(content)) return PlatformDurableFileCalls().write_temporary(temporary, content, error);
    std::ofstream(temporary, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    error = "cut";
    return false;
  }
  static bool WriteAt(FileHandle file, uint64_t offset, std::string_view bytes, std::string& error) {
    if (Take(bytes)) return PlatformDurableFileCalls().write_at(file, offset, bytes, error);
    PlatformDurableFileCalls().write_at(file, offset, bytes, error);
    error = "cut";
    return false;
  }
};

const DurableFileCalls kCutCalls{&Cut::WriteTemporary, PlatformDurableFileCalls().replace,
                                 PlatformDurableFileCalls().open_existing, &Cut::WriteAt,
                                 PlatformDurableFileCalls().close};

class SealCuts : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kelvora-seal-" + std::to_string(getpid()));
    place_.database = (folder_ / "kelvora-serve.db").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Fresh() {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  // Opens the journal with the cutting calls, as a start does.
  Opened Open(Journal& journal, std::string& error) {
    JournalOpening how;
    how.seal_calls = &kCutCalls;
    std::vector<std::string> notes;
    return journal.Open(place_, how, error, notes);
  }

  // One receipt accepted and ended.
  static void Print(Journal& journal, const std::string& id) {
    JournalReceipt receipt{id, "2026-12-25T10:00:00.000Z", 1, "{}", ReceiptState::kQueued, {}, std::nullopt};
    int64_t attempt = 0;
    std::string error;
    ASSERT_TRUE(journal.Accept(receipt, attempt, error)) << error;
    ASSERT_TRUE(journal.Finish(attempt, ReceiptState::kPrinted, error)) << error;
  }

  fs::path folder_;
  JournalPlace place_;
};

TEST_F(SealCuts, TheFirstWriteCutAtAnyByteLeavesNoSeal) {
  for (long cut = 0; cut <= static_cast<long>(2 * kSealSlotBytes); cut += 7) {
    Fresh();
    std::string error;
    {
      Journal journal;
      Cut::Arm(cut);
      ASSERT_EQ(Open(journal, error), Opened::kOpen) << "cut at " << cut << ": " << error;
    }
    Journal journal;
    ASSERT_EQ(Open(journal, error), Opened::kOpen) << "cut at " << cut << ": " << error;
    Print(journal, "a");
  }
}

TEST_F(SealCuts, AWriteInPlaceCutAtAnyByteLeavesTheSealBefore) {
  for (long cut = 0; cut <= static_cast<long>(kSealSlotBytes); ++cut) {
    Fresh();
    std::string error;
    {
      Journal journal;
      ASSERT_EQ(Open(journal, error), Opened::kOpen) << error;
      Print(journal, "a");
    }
    {
      // The seal after "b"'s accepted record is cut: the service stops
      // there, before the port opens.
      Journal journal;
      ASSERT_EQ(Open(journal, error), Opened::kOpen) << error;
      JournalReceipt b{"b", "2026-12-25T10:00:01.000Z", 1, "{}", ReceiptState::kQueued, {}, std::nullopt};
      int64_t attempt = 0;
      Cut::Arm(cut);
      // Cut after its last byte too: the power failed before the write
      // was known to be on the disk.
      ASSERT_FALSE(journal.Accept(b, attempt, error)) << "cut at " << cut;
    }
    SealFile file;
    Seal seal;
    std::string why;
    ASSERT_EQ(file.Read(SealPathOf(place_.database), seal, why), SealRead::kRead) << "cut at " << cut << ": " << why;
    // The seal before until the new one's text is whole (about a hundred
    // bytes; the rest of its slot is padding), then the new one.
    if (cut < 100) {
      EXPECT_EQ(seal.receipts, 1) << "cut at " << cut;
    }
    if (cut == static_cast<long>(kSealSlotBytes)) {
      EXPECT_EQ(seal.receipts, 2) << "cut at " << cut;
    }
    EXPECT_TRUE(seal.receipts == 1 || seal.receipts == 2) << "cut at " << cut;
    Journal journal;
    ASSERT_EQ(Open(journal, error), Opened::kOpen) << "cut at " << cut << ": " << error;
    // "a" stays printed; "b", whose seal was not known to be written, never
    // reached the port and is free for its client's next try.
    int64_t attempt = 0;
    EXPECT_FALSE(journal.Accept({"a", "2026-12-25T10:00:02.000Z", 1, "{}", ReceiptState::kQueued, {}, std::nullopt},
                                attempt, error))
        << "cut at " << cut;
    EXPECT_TRUE(journal.Accept({"b", "2026-12-25T10:00:03.000Z", 1, "{}", ReceiptState::kQueued, {}, std::nullopt},
                               attempt, error))
        << "cut at " << cut << ": " << error;
  }
}

TEST_F(SealCuts, ASealThatHoldsNoWholeSlotIsRefusedAndMadeAnewWhenAccepted) {
  Fresh();
  std::string error;
  {
    Journal journal;
    ASSERT_EQ(Open(journal, error), Opened::kOpen) << error;
    Print(journal, "a");
  }
  const std::string seal_path = SealPathOf(place_.database);
  std::ofstream(seal_path, std::ios::binary | std::ios::trunc) << std::string(2 * kSealSlotBytes, '\0');
  {
    Journal journal;
    ASSERT_EQ(Open(journal, error), Opened::kRefused);
    EXPECT_NE(error.find("cannot be read (neither of its two seals is whole)"), std::string::npos) << error;
  }
  Journal journal;
  JournalOpening how;
  how.accept_anyway = true;
  std::vector<std::string> notes;
  ASSERT_EQ(journal.Open(place_, how, error, notes), Opened::kOpen) << error;
  SealFile file;
  Seal seal;
  std::string why;
  ASSERT_EQ(file.Read(seal_path, seal, why), SealRead::kRead) << why;
  EXPECT_EQ(seal.receipts, 1);
}

}  // namespace
}  // namespace serve
