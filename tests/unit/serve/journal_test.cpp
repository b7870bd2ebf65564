#include <gtest/gtest.h>

#include <string>

#include "journal.h"

namespace serve {
namespace {

JournalReceipt Sample(const std::string& id) { return {id, "2026-12-23T10:00:00.000Z", 1, R"({"kind":"storno","items":[]})", ReceiptState::kQueued, {}}; }

CommandOutcome Command(int32_t seq, int32_t result) {
  return {seq, "U1,****,1", result, result == 0 ? "808182838485" : "", result == 0 ? "3031" : ""};
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Journal, ARecordRoundTrips) {
  const std::string content =
      Lines({AcceptedRecord(Sample("a")), CommandRecord("a", Command(45, 0)), CommandRecord("a", Command(46, -1)),
             FinishedRecord("a", ReceiptState::kIncomplete)});
  JournalReceipt read;
  ASSERT_TRUE(ReadJournalReceipt(content, read));
  EXPECT_EQ(read.id, "a");
  EXPECT_EQ(read.receipt_json, Sample("a").receipt_json);
  EXPECT_EQ(read.state, ReceiptState::kIncomplete);
  ASSERT_EQ(read.commands.size(), 2u);
  EXPECT_EQ(read.commands[0].data_hex, "3031");
  EXPECT_EQ(read.commands[1].result, -1);
}

TEST(Journal, IndexGivesEachIdItsLastState) {
  const std::string a = AcceptedRecord(Sample("a"));
  const std::string b = AcceptedRecord(Sample("b"));
  const std::string c = AcceptedRecord(Sample("c"));
  const std::string content = Lines({a, FinishedRecord("a", ReceiptState::kPortUnavailable), b,
                                     CommandRecord("b", Command(85, 0)), FinishedRecord("b", ReceiptState::kPrinted), a,
                                     CommandRecord("a", Command(85, 0)), c, CommandRecord("c", Command(85, 0))});
  const std::vector<JournalIndexEntry> index = IndexJournal(content);
  ASSERT_EQ(index.size(), 3u);
  // "a" again after a port that did not open: the later attempt, cut off.
  EXPECT_EQ(index[0].id, "a");
  EXPECT_EQ(index[0].state, ReceiptState::kInDoubt);
  EXPECT_EQ(content.substr(index[0].offset, a.size()), a);
  EXPECT_GT(index[0].offset, 0u);
  EXPECT_EQ(index[1].state, ReceiptState::kPrinted);
  EXPECT_EQ(index[2].state, ReceiptState::kInDoubt);
  EXPECT_EQ(index[0].receipt_hash, ReceiptHash(Sample("a").receipt_json));

  JournalReceipt in_doubt;
  ASSERT_TRUE(ReadJournalReceipt(std::string_view(content).substr(index[2].offset), in_doubt));
  EXPECT_EQ(in_doubt.state, ReceiptState::kInDoubt);
  EXPECT_EQ(in_doubt.commands.size(), 1u);
}

TEST(Journal, ALineCutShortIsPassedOver) {
  const std::string accepted = AcceptedRecord(Sample("a"));
  const std::string finished = FinishedRecord("a", ReceiptState::kPrinted);
  const struct {
    const char* name;
    std::string content;
    ReceiptState state;
  } cases[] = {
      {"finished record cut", Lines({accepted}) + finished.substr(0, finished.size() - 3), ReceiptState::kInDoubt},
      {"finished record whole but unended", Lines({accepted}) + finished, ReceiptState::kPrinted},
      {"garbage between", Lines({accepted, "{\"record\":\"comm", finished}), ReceiptState::kPrinted},
      {"binary garbage", Lines({accepted, std::string("\xff\x00\x01", 3), finished}), ReceiptState::kPrinted},
  };
  for (const auto& c : cases) {
    const std::vector<JournalIndexEntry> index = IndexJournal(c.content);
    ASSERT_EQ(index.size(), 1u) << c.name;
    EXPECT_EQ(index[0].state, c.state) << c.name;
  }
  EXPECT_TRUE(IndexJournal(accepted.substr(0, 20)).empty());
}

// A crash may cut the journal after any byte: every cut is read without
// harm, and a receipt is finished exactly when its finished record is whole.
TEST(Journal, EveryCutOfTheJournalIsReadSafely) {
  const std::string first = Lines({AcceptedRecord(Sample("a")), CommandRecord("a", Command(85, 0)),
                                   FinishedRecord("a", ReceiptState::kPrinted)});
  const std::string second = Lines({AcceptedRecord(Sample("b")), CommandRecord("b", Command(85, -1)),
                                    FinishedRecord("b", ReceiptState::kIncomplete)});
  const std::string content = first + second;
  for (std::size_t cut = 0; cut <= content.size(); ++cut) {
    const std::string_view kept = std::string_view(content).substr(0, cut);
    const std::vector<JournalIndexEntry> index = IndexJournal(kept);
    const bool a_accepted = cut >= AcceptedRecord(Sample("a")).size();
    const bool a_finished = cut >= first.size() - 1;
    const bool b_accepted = cut >= first.size() + AcceptedRecord(Sample("b")).size();
    const bool b_finished = cut >= content.size() - 1;
    ASSERT_EQ(index.size(), std::size_t{a_accepted} + std::size_t{b_accepted}) << "cut at " << cut;
    if (a_accepted) {
      EXPECT_EQ(index[0].state, a_finished ? ReceiptState::kPrinted : ReceiptState::kInDoubt) << "cut at " << cut;
      JournalReceipt read;
      ASSERT_TRUE(ReadJournalReceipt(kept, read)) << "cut at " << cut;
      EXPECT_EQ(read.state, index[0].state) << "cut at " << cut;
    }
    if (b_accepted) {
      EXPECT_EQ(index[1].state, b_finished ? ReceiptState::kIncomplete : ReceiptState::kInDoubt) << "cut at " << cut;
    }
  }
}

TEST(Journal, NoRecordHoldsThePassword) {
  CommandOutcome opening = Command(45, 0);
  EXPECT_EQ(CommandRecord("a", opening).find("4826"), std::string::npos);
  EXPECT_EQ(ShownCommandText("01,4826,1", {3, 4}), "01,****,1");
  EXPECT_EQ(ShownCommandText("\xd7\xe0\xbc", {0, 0}), "Чај");
}

}  // namespace
}  // namespace serve
