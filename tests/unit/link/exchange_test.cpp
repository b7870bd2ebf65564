/*
 * Drives WriteCommandOn and WriteAll against a scripted port that records what is sent and plays
 * back a fixed answer. A command passes through three stages: its arguments are checked before the
 * port is used, the frame is sent in as many passes as the port needs, and the reply is read once
 * the whole frame is out. The tests stop the exchange at each stage and use the written bytes, the
 * read count and the caller's buffers to show how far it got.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "exchange.h"
#include "fake_port.h"

namespace {

using linklib::ScriptedPort;
using testing_bytes::Bytes;
using testing_bytes::Hex;

// LEN is 0x20 plus the four bytes from LEN through 0x05, so 0x24. The check is 0x24 + 0x25 + 0x38
// + 0x05 = 0x0086, sent one nibble per byte with 0x30 added: 0x30 0x30 0x38 0x36.
const Bytes kCloseFrame = {0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03};

std::vector<int> AnswerTo12() {
  return {0x01, 0x2B, 0x25, 0x38, 0x31, 0x32, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x30, 0x30, 0x30, 0x03};
}

TEST(WriteCommand, SendsTheFrameThenReadsTheReply) {
  ScriptedPort port(AnswerTo12());
  char data[256] = {};
  char status[8] = {};
  EXPECT_EQ(linklib::WriteCommandOn(port, 0x25, "8", data, status), 0);
  EXPECT_EQ(Hex(port.written), Hex(kCloseFrame));
  EXPECT_STREQ(data, "12");
  EXPECT_STREQ(status, "\x80\x81\x82\x83\x84\x85");
}

TEST(WriteCommand, UsesOnlyTheLowEightBitsOfTheSequenceNumber) {
  ScriptedPort port;
  // The low byte of 0x7FFFFF25 is 0x25, hence the same frame as above. The empty script makes the
  // first read come back with nothing, which ends the wait after one call.
  EXPECT_EQ(linklib::WriteCommandOn(port, 0x7FFFFF25, "8", nullptr, nullptr), -1);  // silent printer
  EXPECT_EQ(Hex(port.written), Hex(kCloseFrame));
  EXPECT_EQ(port.read_calls, 1u);
}

struct RefusedCommand {
  const char* name;
  int32_t seq;
  const char* command;
};

void PrintTo(const RefusedCommand& c, std::ostream* os) { *os << c.name; }


class RefusedCommandTest : public ::testing::TestWithParam<RefusedCommand> {};

TEST_P(RefusedCommandTest, SendsNothingAndReadsNothing) {
  // An answer is ready here, so a refusal that still read the port would show up in the read count
  // and the buffers.
  ScriptedPort port(AnswerTo12());
  char data[256] = "untouched";
  char status[8] = "intact";
  EXPECT_EQ(linklib::WriteCommandOn(port, GetParam().seq, GetParam().command, data, status), -1);
  EXPECT_TRUE(port.written.empty());
  EXPECT_EQ(port.read_calls, 0u);
  EXPECT_STREQ(data, "untouched");
  EXPECT_STREQ(status, "intact");
}

// The rows keep a bare pointer to this text, so it has to outlive them; a temporary string would
// leave the pointer dangling.
const std::string kCommand221 = "1" + std::string(220, 'A');

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedCommandTest,
                         ::testing::Values(RefusedCommand{"null_command", 0x25, nullptr},
                                           RefusedCommand{"empty_command", 0x25, ""},
                                           RefusedCommand{"command_of_221_bytes", 0x25, kCommand221.c_str()},
                                           RefusedCommand{"seq_zero", 0, "8"},
                                           RefusedCommand{"seq_256_low_byte_zero", 256, "8"},
                                           RefusedCommand{"seq_minus_256", -256, "8"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WriteCommand, AcceptsTheLongestCommand) {
  ScriptedPort port(AnswerTo12());
  const std::string command = "1" + std::string(219, 'A');
  EXPECT_EQ(linklib::WriteCommandOn(port, 0x31, command.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(port.written.size(), 229u);
}

struct WritePlan {
  const char* name;
  std::vector<uint32_t> passes;  // bytes each write pass takes
  int32_t result;
  // How much of the ten-byte frame must reach the port, counted from its start.
  size_t bytes_sent;
  bool read;
};

void PrintTo(const WritePlan& c, std::ostream* os) { *os << c.name; }


class PartialWriteTest : public ::testing::TestWithParam<WritePlan> {};

TEST_P(PartialWriteTest, SendsOnlyWhatIsUnsentAndStopsWhenStalled) {
  const WritePlan& plan = GetParam();
  ScriptedPort port(AnswerTo12(), plan.passes);
  char data[256] = "untouched";
  EXPECT_EQ(linklib::WriteCommandOn(port, 0x25, "8", data, nullptr), plan.result);
  // Comparing with a prefix of the frame catches both a repeated and a skipped byte after a
  // partial pass.
  EXPECT_EQ(Hex(port.written), Hex(Bytes(kCloseFrame.begin(), kCloseFrame.begin() + static_cast<long>(plan.bytes_sent))));
  EXPECT_EQ(port.read_calls > 0, plan.read);
  if (!plan.read) {
    EXPECT_STREQ(data, "untouched");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PartialWriteTest,
    ::testing::Values(WritePlan{"one_pass", {}, 0, 10, true},
                      WritePlan{"byte_by_byte", std::vector<uint32_t>(10, 1), 0, 10, true},
                      WritePlan{"three_passes", {3, 6, 100}, 0, 10, true},
                      // A pass that writes nothing (a dead handle) ends the send: no endless loop.
                      WritePlan{"stalls_at_once", {0}, -1, 0, false},
                      WritePlan{"stalls_after_five_bytes", {5, 0, 100}, -1, 5, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WriteAll, ReturnsTheCountSent) {
  // Four bytes go out, then the pass of zero ends the loop with six unsent.
  ScriptedPort port({}, {4, 0});
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(linklib::WriteAll(port, bytes, 10), 4u);
  EXPECT_EQ(port.write_passes_taken(), 2u);
}

}  // namespace
