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

// The reply to "8" with data "0001" for another SEQ, its check characters
// K2 K1 K0 written out by hand (K3 is 0x30 for all of them).
Script OursFor(int seq, int k2, int k1, int k0) {
  Script reply = With(kOurs, 2, seq);
  reply[17] = k2;
  reply[18] = k1;
  reply[19] = k0;
  return reply;
}
const Script kOurs20 = OursFor(0x20, 0x34, 0x36, 0x30);
const Script kOurs7F = OursFor(0x7F, 0x34, 0x3B, 0x3F);
const Script kOurs80 = OursFor(0x80, 0x34, 0x3C, 0x30);
const Script kOursFF = OursFor(0xFF, 0x35, 0x33, 0x3F);
// A SYN byte (0x16) inside the reply, where a busy printer's SYN would be
// dropped: in its data ("0", SYN, "01"), and as its first status byte.
const Script kSynInData = {0x01, 0x2F, 0x25, 0x38, 0x30, 0x16, 0x30, 0x31, 0x04, 0x80, 0x81,
                           0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x34, 0x34, 0x3B, 0x03};
const Script kSynInStatus = {0x01, 0x2F, 0x25, 0x38, 0x30, 0x30, 0x30, 0x31, 0x04, 0x16, 0x81,
                             0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x33, 0x3F, 0x3B, 0x03};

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

struct CheckedCase {
  const char* name;
  Script reads;
  Verdict verdict;
  int32_t seq = 0x25;
  uint32_t dropped = 0;
  uint32_t invalid = 0;  // candidate frames given up
  uint32_t noise = 0;    // bytes taken outside any frame
  std::size_t pauses = 0;
  // An accepted reply's data and status.
  std::string data = "0001";
  std::vector<uint8_t> status = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
};

void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.name; }

class ExchangeCheckedTest : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(ExchangeCheckedTest, TakesOnlyItsOwnReply) {
  const CheckedCase& c = GetParam();
  ScriptedPort port(c.reads);
  linklib::CheckedReply reply;
  linklib::ExchangeChecked(port, c.seq, "8", reply);
  EXPECT_EQ(reply.verdict, c.verdict);
  EXPECT_EQ(reply.dropped, c.dropped);
  EXPECT_EQ(reply.invalid, c.invalid);
  EXPECT_EQ(reply.noise, c.noise);
  EXPECT_EQ(port.sleeps.size(), c.pauses);
  // The request went out whole: SOH LEN SEQ "8" 05 check ETX.
  EXPECT_EQ(reply.bytes_written, 10u);
  EXPECT_EQ(reply.frame_length, 10u);
  ASSERT_GE(port.written.size(), 3u);
  EXPECT_EQ(port.written[2], c.seq);
  if (c.verdict == Verdict::kAccepted) {
    // Taken at its ETX, not after the line fell silent.
    EXPECT_EQ(port.read_calls, c.reads.size());
    EXPECT_EQ(std::string(reply.data, reply.data + reply.data_length), c.data);
    EXPECT_EQ(std::vector<uint8_t>(reply.status, reply.status + 6), c.status);
  } else {
    EXPECT_EQ(reply.data_length, 0u);
  }
}

// A stray SOH: one byte left on the line (a printer's power-up, a cable
// plugged in) in front of the reply.
const Script kStraySoh = {0x01};

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeCheckedTest,
    ::testing::Values(
        CheckedCase{.name = "its own reply", .reads = kOurs, .verdict = Verdict::kAccepted},
        CheckedCase{.name = "its own reply, SEQ 0x20", .reads = kOurs20, .verdict = Verdict::kAccepted, .seq = 0x20},
        CheckedCase{.name = "its own reply, SEQ 0x7F", .reads = kOurs7F, .verdict = Verdict::kAccepted, .seq = 0x7F},
        CheckedCase{.name = "its own reply, SEQ 0x80", .reads = kOurs80, .verdict = Verdict::kAccepted, .seq = 0x80},
        CheckedCase{.name = "its own reply, SEQ 0xFF", .reads = kOursFF, .verdict = Verdict::kAccepted, .seq = 0xFF},
        CheckedCase{.name = "after SYN of a busy printer",
                    .reads = Join({{0x16, 0x16}, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .pauses = 2},
        CheckedCase{.name = "a SYN byte in its data",
                    .reads = kSynInData,
                    .verdict = Verdict::kAccepted,
                    .data = std::string("0\x16" "01")},
        CheckedCase{.name = "a SYN byte in its status",
                    .reads = kSynInStatus,
                    .verdict = Verdict::kAccepted,
                    .status = {0x16, 0x81, 0x82, 0x83, 0x84, 0x85}},
        CheckedCase{.name = "after noise", .reads = Join({{0x41, 0x42, 0x04}, kOurs}), .verdict = Verdict::kAccepted,
                    .noise = 3},
        CheckedCase{.name = "after an earlier command's late reply",
                    .reads = Join({kEarlierSeq, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .dropped = 1},
        CheckedCase{.name = "after a reply with another command code",
                    .reads = Join({kOtherCode, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .dropped = 1},
        // A frame cut short by a new SOH: the bytes after the first SOH are
        // read again and give the whole frame.
        CheckedCase{.name = "after a frame cut short",
                    .reads = Join({{0x01, 0x2F, 0x25}, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .invalid = 1,
                    .noise = 2},
        // A stray SOH in front of the reply: the frame it seems to begin is
        // given up, and the reply found among its bytes, whether that frame
        // would end inside the reply (a short LEN) or long after it.
        CheckedCase{.name = "after a stray SOH",
                    .reads = Join({kStraySoh, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .invalid = 1},
        CheckedCase{.name = "after a stray SOH, SEQ 0x80",
                    .reads = Join({kStraySoh, kOurs80}),
                    .verdict = Verdict::kAccepted,
                    .seq = 0x80,
                    .invalid = 1},
        CheckedCase{.name = "after a stray SOH and a short LEN",
                    .reads = Join({kStraySoh, {0x2F}, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .invalid = 1,
                    .noise = 1},
        CheckedCase{.name = "after a stray SOH and a long LEN",
                    .reads = Join({kStraySoh, {0xFF}, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .invalid = 1,
                    .noise = 1},
        CheckedCase{.name = "after a stray SOH and a long LEN, SEQ 0x20",
                    .reads = Join({kStraySoh, {0x40}, kOurs20}),
                    .verdict = Verdict::kAccepted,
                    .seq = 0x20,
                    .invalid = 1,
                    .noise = 1},
        CheckedCase{.name = "after a stray SOH and a long LEN, SEQ 0xFF",
                    .reads = Join({kStraySoh, {0xFF}, kOursFF}),
                    .verdict = Verdict::kAccepted,
                    .seq = 0xFF,
                    .invalid = 1,
                    .noise = 1},
        CheckedCase{.name = "after a stray SOH and what looks like a frame's start",
                    .reads = Join({kStraySoh, {0x3F, 0x25, 0x38}, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .invalid = 1,
                    .noise = 3},
        CheckedCase{.name = "after a stray SOH and what looks like a frame's start, SEQ 0x7F",
                    .reads = Join({kStraySoh, {0x3F, 0x7F, 0x38}, kOurs7F}),
                    .verdict = Verdict::kAccepted,
                    .seq = 0x7F,
                    .invalid = 1,
                    .noise = 3},
        CheckedCase{.name = "after a stray SOH, a long LEN and an earlier command's late reply",
                    .reads = Join({kStraySoh, {0x50}, kEarlierSeq, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .dropped = 1,
                    .invalid = 1,
                    .noise = 1},
        // SYN swallowed by a begun frame still count, but were waited for.
        CheckedCase{.name = "after a stray SOH, a long LEN and SYN",
                    .reads = Join({kStraySoh, {0x40, 0x16, 0x16}, kOurs}),
                    .verdict = Verdict::kAccepted,
                    .invalid = 1,
                    .noise = 1},
        CheckedCase{.name = "a stray SOH, a long LEN and 21 SYN",
                    .reads = Join({kStraySoh, {0x40}, Script(21, 0x16)}),
                    .verdict = Verdict::kBusy,
                    .invalid = 1,
                    .noise = 1},
        CheckedCase{.name = "a NAK after a stray SOH", .reads = {0x01, 0x15}, .verdict = Verdict::kNak, .invalid = 1},
        CheckedCase{.name = "a NAK after a stray SOH and a long LEN",
                    .reads = {0x01, 0x40, 0x15},
                    .verdict = Verdict::kNak,
                    .invalid = 1,
                    .noise = 1},
        CheckedCase{.name = "a stray SOH, a long LEN and its reply cut short",
                    .reads = Join({kStraySoh, {0x40}, Script(kOurs.begin(), kOurs.begin() + 12)}),
                    .verdict = Verdict::kInvalidFrame,
                    .invalid = 2,
                    .noise = 12},
        CheckedCase{.name = "silence", .reads = {}, .verdict = Verdict::kNoReply},
        CheckedCase{.name = "NAK", .reads = {0x15}, .verdict = Verdict::kNak},
        CheckedCase{.name = "only the earlier command's reply",
                    .reads = kEarlierSeq,
                    .verdict = Verdict::kOtherCommand,
                    .dropped = 1},
        // The printer refused this command's frame: that is why it failed,
        // whatever earlier reply came with the refusal.
        CheckedCase{.name = "an earlier command's reply, then NAK",
                    .reads = Join({kEarlierSeq, {0x15}}),
                    .verdict = Verdict::kNak,
                    .dropped = 1},
        CheckedCase{.name = "NAK, then an earlier command's reply",
                    .reads = Join({{0x15}, kEarlierSeq}),
                    .verdict = Verdict::kNak,
                    .dropped = 1},
        CheckedCase{.name = "only another command code",
                    .reads = kOtherCode,
                    .verdict = Verdict::kOtherCommand,
                    .dropped = 1},
        CheckedCase{.name = "its reply to another SEQ", .reads = kOurs7F, .verdict = Verdict::kOtherCommand,
                    .seq = 0x80, .dropped = 1},
        // The bytes of a refused frame after its SOH are taken again: none
        // is an SOH, so all are noise.
        CheckedCase{.name = "wrong check characters",
                    .reads = With(kOurs, 19, 0x36),
                    .verdict = Verdict::kInvalidFrame,
                    .invalid = 1,
                    .noise = 20},
        CheckedCase{.name = "a data byte changed",
                    .reads = With(kOurs, 5, 0x39),
                    .verdict = Verdict::kInvalidFrame,
                    .invalid = 1,
                    .noise = 20},
        CheckedCase{.name = "LEN too short for a reply",
                    .reads = With(kOurs, 1, 0x2A),
                    .verdict = Verdict::kInvalidFrame,
                    .invalid = 1,
                    .noise = 20},
        CheckedCase{.name = "no separator",
                    .reads = With(kOurs, 8, 0x30),
                    .verdict = Verdict::kInvalidFrame,
                    .invalid = 1,
                    .noise = 20},
        CheckedCase{.name = "no ETX",
                    .reads = With(kOurs, 20, 0x04),
                    .verdict = Verdict::kInvalidFrame,
                    .invalid = 1,
                    .noise = 20},
        CheckedCase{.name = "cut short",
                    .reads = Script(kOurs.begin(), kOurs.begin() + 12),
                    .verdict = Verdict::kInvalidFrame,
                    .invalid = 1,
                    .noise = 11},
        // The wait reads no more than its bound: 3 * 229 + 480 bytes.
        CheckedCase{.name = "noise without a frame",
                    .reads = Repeat({0x02, 0x41, 0x42, 0x43, 0x04}, 2000),
                    .verdict = Verdict::kInvalidFrame,
                    .noise = 1167},
        CheckedCase{.name = "SYN past the limit", .reads = Script(21, 0x16), .verdict = Verdict::kBusy, .pauses = 21},
        CheckedCase{.name = "its reply after a silence",
                    .reads = Join({{kSilence}, kOurs}),
                    .verdict = Verdict::kNoReply}));

TEST(ExchangeChecked, ALineThatNeverStopsEndsTheWait) {
  // Noise, and SOH with the longest LEN over and over: each frame begun is
  // given up and its bytes taken again, but the line is read no further.
  for (const Script& part : {Script{0x02, 0x41, 0x42, 0x43, 0x04}, Script{0x01, 0xFF}, Script{0x01, 0x2F, 0x25}}) {
    SCOPED_TRACE(testing::PrintToString(part));
    ScriptedPort port(Repeat(part, 100000));
    linklib::CheckedReply reply;
    linklib::ExchangeChecked(port, 0x25, "8", reply);
    EXPECT_EQ(reply.verdict, Verdict::kInvalidFrame);
    EXPECT_EQ(port.read_calls, linklib::kMaxCheckedWaitBytes);
  }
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
