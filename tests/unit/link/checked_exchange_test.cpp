/*
 * Runs the checked exchange against a scripted port and looks at the verdict, the counters and the
 * data it leaves in the reply. A script lists what the reads deliver, one element at a time. Most
 * scripts are built from three hand-written frames that are joined, repeated, cut or changed in
 * one byte. The request has SEQ 0x25 throughout, so a reply counts as its own only with that SEQ
 * and the command code "8".
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "checked_exchange.h"
#include "fake_port.h"

namespace {

using linklib::ScriptedPort;
using linklib::Verdict;
using Script = std::vector<int>;

// Marks a read that delivers nothing. Scripts hold int rather than uint8_t so that this marker can
// stand among the byte values.
constexpr int kSilence = ScriptedPort::kSilence;

// Reply frames written out by hand: SOH LEN SEQ CMD DATA 04 S1..S6 05 K3..K0 ETX.
// The reply to "8" with SEQ 0x25, data "0001".
const Script kOurs = {0x01, 0x2F, 0x25, 0x38, 0x30, 0x30, 0x30, 0x31, 0x04, 0x80, 0x81,
                      0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x34, 0x36, 0x35, 0x03};
// The same with SEQ 0x24: the reply to the command before.
const Script kEarlierSeq = {0x01, 0x2F, 0x24, 0x38, 0x30, 0x30, 0x30, 0x31, 0x04, 0x80, 0x81,
                            0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x34, 0x36, 0x34, 0x03};
// SEQ 0x25 but command "1", without data.
const Script kOtherCode = {0x01, 0x2B, 0x25, 0x31, 0x04, 0x80, 0x81, 0x82, 0x83,
                           0x84, 0x85, 0x05, 0x30, 0x33, 0x39, 0x39, 0x03};

// Changes one byte and leaves the check characters as they were. In kOurs the bytes from LEN
// through 05 add up to 0x465, sent as 30 34 36 35; with index 5 set to 0x39 the sum is 0x46E and
// no longer matches. The index must lie within the frame. The frame is taken by value, so the
// shared constant stays intact.
Script With(Script reply, std::size_t at, int value) {
  reply[at] = value;
  return reply;
}

Script Join(std::initializer_list<Script> parts) {
  Script s;
  for (const Script& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

Script Repeat(const Script& part, std::size_t times) {
  Script s;
  for (std::size_t i = 0; i < times; ++i) s.insert(s.end(), part.begin(), part.end());
  return s;
}

// Rows leave out the counters they expect to be zero. The names may hold spaces because the suite
// gives no name function: gtest numbers the rows and shows the name through PrintTo.
struct CheckedCase {
  const char* name;
  Script reads;
  Verdict verdict;
  uint32_t dropped = 0;
  std::size_t pauses = 0;
};

void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.name; }

class ExchangeCheckedTest : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(ExchangeCheckedTest, TakesOnlyItsOwnReply) {
  const CheckedCase& c = GetParam();
  ScriptedPort port(c.reads);
  linklib::CheckedReply reply;
  linklib::ExchangeChecked(port, 0x25, "8", reply);
  EXPECT_EQ(reply.verdict, c.verdict);
  EXPECT_EQ(reply.dropped, c.dropped);
  // Each SYN costs one pause before the next read, so two SYN give 2 and the row that ends as busy
  // gives 21.
  EXPECT_EQ(port.sleeps.size(), c.pauses);
  // The request went out whole: SOH LEN SEQ "8" 05 check ETX.
  EXPECT_EQ(reply.bytes_written, 10u);
  // SOH, LEN, SEQ, "8" and 05 are five bytes, the check characters four and ETX one: 10 in all.
  EXPECT_EQ(reply.frame_length, 10u);
  if (c.verdict == Verdict::kAccepted) {
    EXPECT_EQ(std::string(reply.data, reply.data + reply.data_length), "0001");
    EXPECT_EQ(std::vector<uint8_t>(reply.status, reply.status + 6),
              (std::vector<uint8_t>{0x80, 0x81, 0x82, 0x83, 0x84, 0x85}));
  } else {
    // Every other verdict must leave the data length at zero, even when a complete reply to
    // another command was read.
    EXPECT_EQ(reply.data_length, 0u);
  }
}

// Only whole, valid replies to another command count as dropped; noise, SYN and the frame cut
// short do not. LEN is 0x20 plus the number of bytes from LEN through 05, so a reply without data
// has 0x2B, and 0x2A is below the shortest. In the last row the silence ends the wait, so the
// reply behind it is not taken.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeCheckedTest,
    ::testing::Values(
        CheckedCase{"its own reply", kOurs, Verdict::kAccepted},
        CheckedCase{"after SYN of a busy printer", Join({{0x16, 0x16}, kOurs}), Verdict::kAccepted, 0, 2},
        CheckedCase{"after noise", Join({{0x41, 0x42, 0x04}, kOurs}), Verdict::kAccepted},
        CheckedCase{"after an earlier command's late reply", Join({kEarlierSeq, kOurs}), Verdict::kAccepted, 1},
        CheckedCase{"after a reply with another command code", Join({kOtherCode, kOurs}), Verdict::kAccepted, 1},
        // A frame cut short by a new SOH: the bytes after the first SOH are
        // read again and give the whole frame.
        CheckedCase{"after a frame cut short", Join({{0x01, 0x2F, 0x25}, kOurs}), Verdict::kAccepted},
        CheckedCase{"silence", {}, Verdict::kNoReply},
        CheckedCase{"NAK", {0x15}, Verdict::kNak},
        CheckedCase{"only the earlier command's reply", kEarlierSeq, Verdict::kOtherCommand, 1},
        CheckedCase{"only another command code", kOtherCode, Verdict::kOtherCommand, 1},
        CheckedCase{"wrong check characters", With(kOurs, 19, 0x36), Verdict::kInvalidFrame},
        CheckedCase{"a data byte changed", With(kOurs, 5, 0x39), Verdict::kInvalidFrame},
        CheckedCase{"LEN too short for a reply", With(kOurs, 1, 0x2A), Verdict::kInvalidFrame},
        CheckedCase{"no separator", With(kOurs, 8, 0x30), Verdict::kInvalidFrame},
        CheckedCase{"no ETX", With(kOurs, 20, 0x04), Verdict::kInvalidFrame},
        CheckedCase{"cut short", Script(kOurs.begin(), kOurs.begin() + 12), Verdict::kInvalidFrame},
        CheckedCase{"noise without a frame", Repeat({0x02, 0x41, 0x42, 0x43, 0x04}, 2000), Verdict::kInvalidFrame},
        CheckedCase{"SYN past the limit", Script(21, 0x16), Verdict::kBusy, 0, 21},
        CheckedCase{"its reply after a silence", Join({{kSilence}, kOurs}), Verdict::kNoReply}));

TEST(ExchangeChecked, ALineThatNeverStopsEndsTheWait) {
  // The script offers 500,000 bytes with no SOH among them, so the count of reads below shows that
  // the byte limit ended the wait.
  ScriptedPort port(Repeat({0x02, 0x41, 0x42, 0x43, 0x04}, 100000));
  linklib::CheckedReply reply;
  linklib::ExchangeChecked(port, 0x25, "8", reply);
  EXPECT_EQ(reply.verdict, Verdict::kInvalidFrame);
  EXPECT_EQ(port.read_calls, linklib::kMaxCheckedWaitBytes);
}

TEST(ExchangeChecked, AWriteThatStallsSendsNoMoreAndReadsNothing) {
  // The port takes four bytes on the first write and none on the second. A complete reply is ready
  // to be read, so zero read calls shows that the exchange gave up before reading.
  ScriptedPort port(kOurs, {4, 0});
  linklib::CheckedReply reply;
  linklib::ExchangeChecked(port, 0x25, "8", reply);
  EXPECT_EQ(reply.verdict, Verdict::kNotWritten);
  EXPECT_EQ(reply.bytes_written, 4u);
  EXPECT_EQ(port.read_calls, 0u);
}

TEST(ExchangeChecked, ACommandThatCannotBeFramedSendsNothing) {
  // LEN is one byte and counts 0x20 plus LEN, SEQ, the command and 05. With 221 characters that is
  // 32 + 3 + 221 = 256, one more than a byte holds; 220 would give 255.
  const std::string too_long(221, 'x');
  // The cast gives the null pointer the same type as the other entries; with a bare nullptr the
  // list would have no common type to deduce.
  for (const char* command : {static_cast<const char*>(nullptr), "", too_long.c_str()}) {
    ScriptedPort port(kOurs);
    linklib::CheckedReply reply;
    linklib::ExchangeChecked(port, 0x25, command, reply);
    EXPECT_EQ(reply.verdict, Verdict::kBadCommand);
    EXPECT_TRUE(port.written.empty());
  }
}

}  // namespace
