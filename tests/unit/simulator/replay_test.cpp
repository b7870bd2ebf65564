/*
 * Checks how recorded bursts become requests with answers, how live requests are compared with
 * them, how record files are written and read, and how answers are classified. Frames come from
 * tables of bytes looked up by sequence number and command, so the expected bytes do not rest on
 * the code under test. Session builds the recording that the replay tests share; ExchangesOf
 * splits it, and a ReplayMatcher takes live requests one by one. A matcher keeps its position and
 * its failures, so each case starts with a fresh one.
 */
#include "record_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "frames.h"
#include "wire.h"

namespace sim {
namespace {

constexpr double kGap = 0.2;

// The frames the tests send and answer, written out by hand:
// SOH LEN SEQ CMD DATA 05 K3..K0 ETX, and the replies with an empty data
// field and the status 80..85.
struct KnownFrame {
  uint8_t seq;
  const char* command;
  Bytes bytes;
};
// LEN is 0x20 plus the count of bytes from LEN through 05, and K3..K0 are the hex digits of the
// sum of those bytes, each plus 0x30. For "8" that is 4 bytes, hence 0x24, and 0x24 + 0x25 + 0x38
// + 0x05 is 0x86, written 30 30 38 36. A changed command needs both worked out again.
const KnownFrame kRequests[] = {
    {45, "01,4826,1",
     {0x01, 0x2C, 0x2D, 0x30, 0x31, 0x2C, 0x34, 0x38, 0x32, 0x36, 0x2C, 0x31, 0x05, 0x30, 0x32, 0x31, 0x3C, 0x03}},
    {46, "1Tea\tB1.5*2",
     {0x01, 0x2E, 0x2E, 0x31, 0x54, 0x65, 0x61, 0x09, 0x42, 0x31, 0x2E, 0x35, 0x2A, 0x32, 0x05, 0x30, 0x32, 0x3E, 0x37,
      0x03}},
    {37, "8", {0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03}},
    {44, "01,4826,1",
     {0x01, 0x2C, 0x2C, 0x30, 0x31, 0x2C, 0x34, 0x38, 0x32, 0x36, 0x2C, 0x31, 0x05, 0x30, 0x32, 0x31, 0x3B, 0x03}},
    {45, "01,4827,1",
     {0x01, 0x2C, 0x2D, 0x30, 0x31, 0x2C, 0x34, 0x38, 0x32, 0x37, 0x2C, 0x31, 0x05, 0x30, 0x32, 0x31, 0x3D, 0x03}},
    {45, "01,4826,11",
     {0x01, 0x2D, 0x2D, 0x30, 0x31, 0x2C, 0x34, 0x38, 0x32, 0x36, 0x2C, 0x31, 0x31, 0x05, 0x30, 0x32, 0x34, 0x3E, 0x03}},
};
// The 0x04 stands between the data and the six status bytes. Both replies have the same check
// characters because 0x2D + 0x30 equals 0x25 + 0x38.
const KnownFrame kReplies[] = {
    {45, "0", {0x01, 0x2B, 0x2D, 0x30, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x33, 0x3A, 0x30, 0x03}},
    {37, "8", {0x01, 0x2B, 0x25, 0x38, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x33, 0x3A, 0x30, 0x03}},
};

// Taking the array by reference lets N be deduced. ADD_FAILURE does not return, so unlike an
// ASSERT it may stand in a function with a result; the test is marked failed and goes on with an
// empty frame.
template <std::size_t N>
Bytes Known(const KnownFrame (&frames)[N], uint8_t seq, const std::string& command) {
  for (const KnownFrame& frame : frames) {
    if (frame.seq == seq && frame.command == command) return frame.bytes;
  }
  ADD_FAILURE() << "no frame written out for SEQ " << int{seq} << " " << command;
  return {};
}

Bytes Request(uint8_t seq, const std::string& command) { return Known(kRequests, seq, command); }

RequestFrame Frame(uint8_t seq, const std::string& command) {
  return {0, seq, Bytes(command.begin(), command.end()), Request(seq, command)};
}

// cmd is the first character of the command being answered, so '0' belongs to the opening
// "01,4826,1".
Bytes Reply(uint8_t seq, char cmd) { return Known(kReplies, seq, std::string(1, cmd)); }

// A client that sends an opening, an item and a closing; the printer answers
// the first in two parts, refuses the second and says nothing to the third.
Recording Session() {
  Recording recording;
  const Bytes reply = Reply(45, '0');
  // The two parts of the first reply come 0.299 s apart, more than kGap, and still form one
  // answer.
  recording.bursts = {
      {0.5, Direction::kOut, {0x16}},  // before any request: answers nothing
      {1.0, Direction::kIn, Request(45, "01,4826,1")},
      {1.001, Direction::kOut, Bytes(reply.begin(), reply.begin() + 5)},
      {1.3, Direction::kOut, Bytes(reply.begin() + 5, reply.end())},
      {1.4, Direction::kIn, {'x', 'y'}},  // noise: no request
      {2.0, Direction::kIn, Request(46, "1Tea\tB1.5*2")},
      {2.0, Direction::kOut, {wire::kNak}},
      {3.0, Direction::kIn, Request(37, "8")},
  };
  return recording;
}

TEST(Replay, ARecordingSplitsIntoRequestsAndTheirAnswers) {
  const std::vector<RecordedExchange> exchanges = ExchangesOf(Session(), kGap);
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[0].request.bytes, Request(45, "01,4826,1"));
  ASSERT_EQ(exchanges[0].answer.size(), 2u);
  // The delay counts from the request at 1.0 and not from the part before, so the burst at 1.3
  // gives 0.3. The tolerance is needed because such differences are not exact in binary.
  EXPECT_NEAR(exchanges[0].answer[0].after, 0.001, 1e-9);
  EXPECT_NEAR(exchanges[0].answer[1].after, 0.3, 1e-9);
  EXPECT_EQ(exchanges[0].AnswerBytes(), Reply(45, '0'));
  EXPECT_EQ(exchanges[1].AnswerBytes(), Bytes{wire::kNak});
  EXPECT_TRUE(exchanges[2].answer.empty());
}

TEST(Replay, EachRequestIsComparedByteForByte) {
  struct Case {
    const char* name;
    RequestFrame live;
    bool matched;
    std::optional<size_t> offset;
    std::optional<uint8_t> got, expected;
    const char* reason;
  };
  // Offsets count from SOH at 0, so LEN is 1, SEQ is 2 and the password takes 6 to 9. 4827 differs
  // at 9, where got and expected stay empty because they would give away a digit.
  const Case cases[] = {
      {"the same", Frame(45, "01,4826,1"), true, std::nullopt, std::nullopt, std::nullopt, ""},
      {"another seq", Frame(44, "01,4826,1"), false, 2, 44, 45, "at byte 2 of the frame: 0x2c, the recording has 0x2d"},
      {"another password", Frame(45, "01,4827,1"), false, 9, std::nullopt, std::nullopt,
       "in the operator password (not shown)"},
      // A longer command differs first in LEN.
      {"longer", Frame(45, "01,4826,11"), false, 1, 0x2d, 0x2c,
       "at byte 1 of the frame: 0x2d, the recording has 0x2c; the recording has \"01,****,1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayMatcher matcher(ExchangesOf(Session(), kGap));
    const ReplayVerdict verdict = matcher.Match(c.live);
    EXPECT_EQ(verdict.request, 1u);
    ASSERT_NE(verdict.recorded, nullptr);
    EXPECT_EQ(verdict.matched, c.matched);
    EXPECT_EQ(verdict.offset, c.offset);
    EXPECT_EQ(verdict.got, c.got);
    EXPECT_EQ(verdict.expected, c.expected);
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    EXPECT_EQ(verdict.reason.find("4826"), std::string::npos) << verdict.reason;
    EXPECT_EQ(verdict.reason.find("4827"), std::string::npos) << verdict.reason;
  }
}

TEST(Replay, TheSessionMatchesOnlyWhenEveryRecordedRequestCameAndNothingElse) {
  const RequestFrame requests[] = {Frame(45, "01,4826,1"), Frame(46, "1Tea\tB1.5*2"), Frame(37, "8")};
  {
    ReplayMatcher matcher(ExchangesOf(Session(), kGap));
    for (const RequestFrame& request : requests) EXPECT_TRUE(matcher.Match(request).matched);
    EXPECT_TRUE(matcher.AllMatched());
    // The recording is used up, so there is nothing to compare with: recorded is null, and the
    // full match reached before no longer holds.
    const ReplayVerdict beyond = matcher.Match(Frame(37, "8"));
    EXPECT_EQ(beyond.recorded, nullptr);
    EXPECT_NE(beyond.reason.find("request 4 (seq 37, \"8\") is beyond the recording, which holds 3 requests"),
              std::string::npos)
        << beyond.reason;
    EXPECT_FALSE(matcher.AllMatched());
  }
  {
    ReplayMatcher matcher(ExchangesOf(Session(), kGap));
    matcher.Match(requests[0]);
    matcher.Match(requests[1]);
    EXPECT_FALSE(matcher.AllMatched()) << "one request missing";
  }
  {
    ReplayMatcher matcher(ExchangesOf(Session(), kGap));
    for (const RequestFrame& request : requests) matcher.Match(request);
    // All recorded requests have matched by now, so the false below comes from this call alone.
    matcher.Unexpected();
    EXPECT_FALSE(matcher.AllMatched()) << "a bad frame came as well";
  }
}

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the six X, so this must be a writable array. It also
    // creates and opens the file; the descriptor is closed because the tests open the file by its
    // path.
    char name[] = "/tmp/kelvora-record-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read. Opening truncates it, so nothing of an earlier case remains.
  void Write(const std::string& text) { std::ofstream(path_) << text; }

  std::string path_;
};

TEST_F(RecordFile, WhatIsWrittenReadsBack) {
  {
    std::FILE* file = std::fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    RecordWriter writer(file, "proxy", std::chrono::system_clock::now());
    const Bytes in = Request(37, "8");
    const Bytes out{0x16, 0x00, 0xff};
    writer.Write(0.25, Direction::kIn, in.data(), in.size());
    writer.Write(0.5, Direction::kOut, out.data(), out.size());
    writer.Write(0.75, Direction::kOut, out.data(), 0);  // nothing moved: no line
    // Closing writes out what stdio still buffers, so the read below finds all lines. The writer
    // is destroyed after this, so its destructor must not touch the file.
    std::fclose(file);
  }
  std::string error;
  std::optional<Recording> recording = ReadRecording(path_, error);
  ASSERT_TRUE(recording) << error;
  EXPECT_EQ(recording->mode, "proxy");
  ASSERT_EQ(recording->bursts.size(), 2u);
  EXPECT_EQ(recording->bursts[0].direction, Direction::kIn);
  EXPECT_DOUBLE_EQ(recording->bursts[0].t, 0.25);
  EXPECT_EQ(recording->bursts[0].bytes, Request(37, "8"));
  EXPECT_EQ(recording->bursts[1].bytes, (Bytes{0x16, 0x00, 0xff}));
}

TEST_F(RecordFile, ABadFileIsRefusedWithItsLine) {
  const std::string header = "{\"format\":\"kelvora-sim-record\",\"version\":1,\"mode\":\"simulate\"}\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "empty, not a kelvora-sim record file"},
      {"no header", "{\"t\":0,\"dir\":\"in\",\"hex\":\"01\"}\n", ":1: not a kelvora-sim record file"},
      {"other version", "{\"format\":\"kelvora-sim-record\",\"version\":2}\n", ":1: record version 1 expected"},
      {"not JSON", header + "{\"t\":0,\n", ":2: not JSON: unexpected end of the file at column 8"},
      {"version as text", "{\"format\":\"kelvora-sim-record\",\"version\":\"1\"}\n", ":1: record version 1 expected"},
      {"direction", header + "{\"t\":0,\"dir\":\"up\",\"hex\":\"01\"}\n", ":2: \"dir\" must be"},
      {"hex", header + "{\"t\":0,\"dir\":\"in\",\"hex\":\"0\"}\n", ":2: \"hex\" must be bytes"},
      {"time", header + "{\"t\":-1,\"dir\":\"in\",\"hex\":\"01\"}\n", ":2: \"t\" must be seconds"},
      {"time as text", header + "{\"t\":\"1\",\"dir\":\"in\",\"hex\":\"01\"}\n", ":2: \"t\" must be seconds"},
      {"time beyond a double", header + "{\"t\":1e999,\"dir\":\"in\",\"hex\":\"01\"}\n", ":2: \"t\" must be seconds"},
      {"order", header + "{\"t\":2,\"dir\":\"in\",\"hex\":\"01\"}\n\n{\"t\":1,\"dir\":\"out\",\"hex\":\"01\"}\n",
       ":4: out of time order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    std::string error;
    EXPECT_FALSE(ReadRecording(path_, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(ReadRecording("/nonexistent/record.jsonl", error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(ClassifyAnswer, NamesWhatCameBack) {
  const Bytes reply = Reply(37, '8');
  Bytes nosep = reply;
  // The reply has 17 bytes, so 13 before the end is index 4, the 0x04 in front of the status.
  nosep.erase(nosep.end() - 13);
  Bytes bad_check = reply;
  // This is the last check character; flipping its lowest bit turns 0x30 into 0x31, which no
  // longer fits the sum.
  bad_check[bad_check.size() - 2] ^= 1;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* kind;
    bool holds_reply;
  };
  // The kind alone does not tell whether a reply came: "raw" covers both a reply with wrong check
  // characters and pure noise, and "syn" occurs with and without a reply. The cut row keeps 8
  // bytes and so ends within the status.
  const Case cases[] = {
      {"nothing", {}, "silent", false},
      {"reply", reply, "reply", true},
      {"SYN then reply",
       [&] {
         Bytes b{0x16, 0x16};
         b.insert(b.end(), reply.begin(), reply.end());
         return b;
       }(),
       "syn", true},
      {"noise then reply",
       [&] {
         Bytes b{0x41, 0x42};
         b.insert(b.end(), reply.begin(), reply.end());
         return b;
       }(),
       "garbage", true},
      {"NAK", {0x15}, "nak", false},
      {"SYN only", {0x16, 0x16, 0x16}, "syn", false},
      {"cut short", Bytes(reply.begin(), reply.begin() + 8), "truncate", true},
      {"no separator", nosep, "nosep", true},
      {"wrong check characters", bad_check, "raw", true},
      {"noise only", {0x41, 0x42}, "raw", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyAnswer(c.bytes), c.kind) << c.name;
    EXPECT_EQ(HoldsReply(c.bytes), c.holds_reply) << c.name;
  }
}

}  // namespace
}  // namespace sim
