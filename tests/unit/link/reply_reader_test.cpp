/*
 * Feeds ReadReply scripted byte sequences and checks how it collects a reply and splits it into
 * data and status. Bytes are stored from index 0, an SOH restarts the storing, and SYN and NAK are
 * handled without being stored. The wait ends at ETX, at silence or at a limit; what was stored by
 * then is split at the last 0x04, with the data starting at index 4 and the status behind the
 * separator. A refused reply must leave both output areas as they were.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "exchange.h"
#include "fake_port.h"
#include "wire.h"

namespace {

using linklib::ScriptedPort;
using testing_bytes::Bytes;
using testing_bytes::Hex;

constexpr int kSilence = ScriptedPort::kSilence;
using Script = std::vector<int>;

// Reply bytes that the reader passes on without acting on them.
const Bytes kHead = {0x2B, 0x25, 0x38};  // LEN, SEQ, CMD
// Six bytes follow the separator; on output they get a closing 0x00, so a status area needs room
// for seven.
const Bytes kStatus = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
const Bytes kTail = {0x05, 0x30, 0x31, 0x32, 0x33, 0x03};  // end of body, check characters, ETX

// Takes plain bytes and widens them to script entries. A script that needs kSilence has to be
// written as a Script and combined through Join.
Script Of(std::initializer_list<Bytes> parts) {
  Script s;
  for (const Bytes& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

// With the SOH at index 0 and kHead at 1 to 3, the data starts at index 4 and the separator sits
// right behind it.
Script Reply(const Bytes& data) { return Of({{0x01}, kHead, data, {0x04}, kStatus, kTail}); }

Script Repeat(int value, size_t times) { return Script(times, value); }

Script Join(std::initializer_list<Script> parts) {
  Script s;
  for (const Script& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

struct ReplyCase {
  const char* name;
  Script reads;
  int32_t result;
  // An empty Bytes differs from nullopt: the area then receives its 0x00 and nothing else.
  std::optional<Bytes> data;    // without the terminating 0x00; nullopt: area untouched
  std::optional<Bytes> status;  // the six bytes
  size_t pauses = 0;            // 60 ms SYN pauses taken
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }


Bytes StatusOf(std::initializer_list<uint8_t> b) { return Bytes(b); }

class ReadReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadReplyTest, AcceptsSplitsOrRefuses) {
  const ReplyCase& c = GetParam();
  ScriptedPort port(c.reads);
  // The 0xAA filling makes any write visible, including a lone 0x00 that a zeroed buffer would
  // hide.
  std::vector<char> data(256, '\xAA');
  std::vector<char> status(256, '\xAA');

  EXPECT_EQ(linklib::ReadReply(port, data.data(), status.data()), c.result);

  if (c.data) {
    const Bytes got(data.begin(), data.begin() + static_cast<long>(c.data->size()));
    EXPECT_EQ(Hex(got), Hex(*c.data)) << "ReplyData";
    EXPECT_EQ(data[c.data->size()], 0) << "ReplyData ends with 0x00";
    // For two data bytes, index 2 holds the 0x00 and index 3 must still be 0xAA.
    EXPECT_EQ(static_cast<uint8_t>(data[c.data->size() + 1]), 0xAA) << "nothing written past the 0x00";
  } else {
    EXPECT_EQ(std::vector<char>(256, '\xAA'), data) << "ReplyData must stay untouched";
  }
  if (c.status) {
    const Bytes got(status.begin(), status.begin() + 6);
    EXPECT_EQ(Hex(got), Hex(*c.status)) << "ReplyStatus";
    EXPECT_EQ(status[6], 0);
    EXPECT_EQ(static_cast<uint8_t>(status[7]), 0xAA);
  } else {
    EXPECT_EQ(std::vector<char>(256, '\xAA'), status) << "ReplyStatus must stay untouched";
  }
  // A busy printer's SYN costs 60 ms each.
  EXPECT_EQ(port.sleeps, std::vector<uint32_t>(c.pauses, 60u));
}

const Bytes kData12 = {0x31, 0x32};

// Some rows isolate a single rule. In seven_bytes_too_few the separator at index 5 would do, so
// the count alone refuses it; separator_right_before_etx stores eight bytes and passes. In
// syn_count_survives_soh, 15 + 6 makes the twenty-first SYN, which is still paused for before the
// wait ends. In separator_before_soh_forgotten the old separator stood at index 3, an accepted
// position, so remembering it across the SOH would turn the refusal into a reply with empty data.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadReplyTest,
    ::testing::Values(
        ReplyCase{"whole_reply", Reply(kData12), 0, kData12, kStatus},
        ReplyCase{"silent_printer", {}, -1, std::nullopt, std::nullopt},
        ReplyCase{"syn_twice_then_reply", Join({Repeat(0x16, 2), Reply(kData12)}), 0, kData12, kStatus, 2},
        ReplyCase{"twenty_syn_then_reply", Join({Repeat(0x16, 20), Reply(kData12)}), 0, kData12, kStatus, 20},
        ReplyCase{"twenty_first_syn_ends_the_wait", Join({Repeat(0x16, 21), Reply(kData12)}), -1, std::nullopt,
                  std::nullopt, 21},
        // The SYN count runs on across an SOH.
        ReplyCase{"syn_count_survives_soh",
                  Join({Repeat(0x16, 15), {0x01, 0x2B}, Repeat(0x16, 6), Reply(kData12)}), -1, std::nullopt,
                  std::nullopt, 21},
        ReplyCase{"nak_then_silence", {0x15, kSilence, 0x01}, -1, std::nullopt, std::nullopt},
        ReplyCase{"nak_inside_reply_is_dropped",
                  Of({{0x01}, kHead, {0x15, 0x31, 0x32, 0x15, 0x04}, kStatus, kTail}), 0, kData12, kStatus},
        ReplyCase{"stray_bytes_before_soh", Join({{0x41, 0x42, 0x43}, Reply(kData12)}), 0, kData12, kStatus},
        // Without any SOH the bytes are stored from index 0 and split alike.
        ReplyCase{"no_soh_at_all", Of({{0x61, 0x62, 0x63, 0x64, 0x37, 0x38, 0x04}, kStatus, kTail}), 0,
                  Bytes{0x37, 0x38}, kStatus},
        ReplyCase{"stops_after_status_then_silence", Of({{0x01}, kHead, kData12, {0x04}, kStatus}), 0, kData12,
                  kStatus},
        ReplyCase{"etx_first", {0x03}, -1, std::nullopt, std::nullopt},
        ReplyCase{"seven_bytes_too_few", Of({{0x01}, kHead, {0x31, 0x04, 0x80, 0x03}}), -1, std::nullopt,
                  std::nullopt},
        ReplyCase{"no_separator", Of({{0x01}, kHead, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36}, kTail}), -1,
                  std::nullopt, std::nullopt},
        // A data byte of 0x03 ends the wait where it stands; status bytes
        // that never came are 0x00, not the ETX or older area content.
        ReplyCase{"etx_inside_status_ends_early", Of({{0x01}, kHead, kData12, {0x04, 0x80, 0x81, 0x03}, kTail}), 0,
                  kData12, StatusOf({0x80, 0x81, 0, 0, 0, 0})},
        ReplyCase{"separator_right_before_etx", Of({{0x01}, kHead, {0x31, 0x32, 0x33, 0x04, 0x03}}), 0,
                  Bytes{0x31, 0x32, 0x33}, StatusOf({0, 0, 0, 0, 0, 0})},
        ReplyCase{"separator_at_index_4", Of({{0x01}, kHead, {0x04}, kStatus, kTail}), 0, Bytes{}, kStatus},
        ReplyCase{"separator_at_index_3", Of({{0x01, 0x2B, 0x25, 0x04}, kStatus, kTail}), 0, Bytes{}, kStatus},
        ReplyCase{"separator_at_index_2_refused", Of({{0x01, 0x2B, 0x04}, kStatus, kTail}), -1, std::nullopt,
                  std::nullopt},
        // A one-byte data field ends before its separator like any other.
        ReplyCase{"one_byte_data", Reply({0x31}), 0, Bytes{0x31}, kStatus},
        ReplyCase{"last_separator_counts", Reply({0x31, 0x32, 0x04, 0x33}), 0, Bytes{0x31, 0x32, 0x04, 0x33},
                  kStatus},
        // A separator received before the SOH belongs to no reply.
        ReplyCase{"separator_before_soh_forgotten",
                  Of({{0x61, 0x62, 0x63, 0x04, 0x01}, kHead, {0x31, 0x32, 0x33, 0x34}, {0x03}}), -1, std::nullopt,
                  std::nullopt},
        ReplyCase{"soh_restart_drops_a_first_reply",
                  Join({Of({{0x01}, kHead, {0x39, 0x04}}), Reply(kData12)}), 0, kData12, kStatus}),
    [](const auto& row) { return std::string(row.param.name); });

// No ETX comes here, so the storage limit has to end the wait. The separator at index 5 and the
// status behind it are already stored, which makes the reply valid despite the 0x41 filling.
TEST(ReadReply, EndsAtTheTwoHundredFiftyFifthStoredByte) {
  Script reads = {0x01, 0x2B, 0x25, 0x38, 0x31, 0x04};
  reads.insert(reads.end(), kStatus.begin(), kStatus.end());
  while (reads.size() < 255) reads.push_back(0x41);
  reads.push_back(0x42);  // never read
  ScriptedPort port(reads);
  char data[256];
  char status[8];
  EXPECT_EQ(linklib::ReadReply(port, data, status), 0);
  EXPECT_EQ(port.read_calls, 255u);
  EXPECT_STREQ(data, "1");
  EXPECT_EQ(Hex(Bytes(status, status + 6)), Hex(kStatus));
}

// NAK bytes are dropped, so the limit on stored bytes never applies to them; a separate limit on
// bytes read ends the loop. The ten extra entries make a reader that overruns this limit show a
// higher read count.
TEST(ReadReply, AnEndlessStreamOfNakEndsTheWait) {
  ScriptedPort port(Repeat(0x15, wire::kMaxBytesPerWait + 10));
  char data[256];
  char status[8];
  EXPECT_EQ(linklib::ReadReply(port, data, status), -1);
  EXPECT_EQ(port.read_calls, wire::kMaxBytesPerWait);
}

// Either area may be null: the reply is still read and judged, and the result stays 0.
TEST(ReadReply, NullAreasAreNotWritten) {
  ScriptedPort port(Reply(kData12));
  EXPECT_EQ(linklib::ReadReply(port, nullptr, nullptr), 0);
}

}  // namespace
