// Both directions of the frame codec against frames written out by hand.
#include "codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bytes.h"

namespace {

using testing_bytes::Bytes;
using testing_bytes::Hex;

struct RequestCase {
  const char* name;
  Bytes bytes;
  wire::RequestProblem problem;
  uint32_t length;       // what LEN calls for
  uint8_t seq;           // a good frame's SEQ
  std::string command;   // a good frame's CMD and DATA
  uint32_t position;     // kNoEtx, kNoEndOfBody
  uint8_t found;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// The worked frames: "8" with SEQ 0x25, an item line with SEQ 0x2E, and
// "5Платил\t" in Windows-1251 with SEQ 0x24.
const Bytes kClose = {0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03};
const Bytes kItem = {0x01, 0x2E, 0x2E, 0x31, 0x54, 0x65, 0x61, 0x09, 0x42, 0x31,
                     0x2E, 0x35, 0x2A, 0x32, 0x05, 0x30, 0x32, 0x3E, 0x37, 0x03};
const Bytes kPaid = {0x01, 0x2B, 0x24, 0x35, 0xCF, 0xEB, 0xE0, 0xF2, 0xE8,
                     0xEB, 0x09, 0x05, 0x30, 0x35, 0x3F, 0x31, 0x03};

Bytes With(Bytes bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}

Bytes Cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes Then(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

using P = wire::RequestProblem;

class DecodeRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DecodeRequestTest, TellsAGoodFrameFromEachKindOfBadOne) {
  const RequestCase& c = GetParam();
  const wire::DecodedRequest d = wire::DecodeRequest(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
  EXPECT_EQ(static_cast<int>(d.problem), static_cast<int>(c.problem));
  EXPECT_EQ(d.length, c.length);
  if (c.problem == P::kNone) {
    EXPECT_EQ(d.seq, c.seq);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.command), d.command_length), c.command);
  }
  if (c.problem == P::kNoEtx || c.problem == P::kNoEndOfBody) {
    EXPECT_EQ(d.position, c.position);
    EXPECT_EQ(d.found, c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DecodeRequestTest,
    ::testing::Values(
        RequestCase{"close", kClose, P::kNone, 10, 0x25, "8", 0, 0},
        RequestCase{"item_line", kItem, P::kNone, 20, 0x2E, "1Tea\tB1.5*2", 0, 0},
        RequestCase{"cyrillic", kPaid, P::kNone, 17, 0x24, "5\xCF\xEB\xE0\xF2\xE8\xEB\t", 0, 0},
        // Only LEN says where the frame ends: what follows is not read.
        RequestCase{"next_frame_follows", Then(kClose, kItem), P::kNone, 10, 0x25, "8", 0, 0},
        // SEQ 0x03 is a byte like any other inside a frame.
        RequestCase{"etx_as_seq", {0x01, 0x24, 0x03, 0x38, 0x05, 0x30, 0x30, 0x36, 0x34, 0x03}, P::kNone, 10, 0x03,
                    "8", 0, 0},
        RequestCase{"nothing", {}, P::kIncomplete, 0, 0, "", 0, 0},
        RequestCase{"soh_only", {0x01}, P::kIncomplete, 0, 0, "", 0, 0},
        RequestCase{"cut_before_etx", Cut(kItem, 19), P::kIncomplete, 20, 0, "", 0, 0},
        RequestCase{"no_soh", With(kClose, 0, 0x02), P::kNoSoh, 0, 0, "", 0, 0},
        RequestCase{"len_below_shortest", With(kClose, 1, 0x23), P::kLenBelowShortest, 0, 0, "", 0, 0},
        // LEN one too high: where it puts ETX stands the byte after the frame,
        // and where it puts the end of the body a check character.
        RequestCase{"len_too_high", Then(With(kClose, 1, 0x25), {0x00}), P::kNoEtx, 11, 0, "", 10, 0x00},
        RequestCase{"len_too_high_then_etx", Then(With(kClose, 1, 0x25), {0x03}), P::kNoEndOfBody, 11, 0, "", 5,
                    0x30},
        RequestCase{"no_etx", With(kClose, 9, 0x04), P::kNoEtx, 10, 0, "", 9, 0x04},
        RequestCase{"no_end_of_body", With(kClose, 4, 0x06), P::kNoEndOfBody, 10, 0, "", 4, 0x06},
        RequestCase{"check_characters", With(kItem, 17, 0x3F), P::kCheckMismatch, 20, 0, "", 0, 0},
        // A damaged body byte no longer matches the check characters sent.
        RequestCase{"damaged_body", With(kPaid, 5, 0xEC), P::kCheckMismatch, 17, 0, "", 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DecodeRequest, GivesTheCheckCharactersSentAndExpected) {
  const Bytes damaged = With(kItem, 17, 0x3F);
  const wire::DecodedRequest d = wire::DecodeRequest(damaged.data(), static_cast<uint32_t>(damaged.size()));
  EXPECT_EQ(Hex(Bytes(d.sent, d.sent + 4)), "30 32 3f 37");
  EXPECT_EQ(Hex(Bytes(d.expected, d.expected + 4)), "30 32 3e 37");
}

// A sender that miscounted LEN still ends with a tail that fits its body;
// line noise that happens to end in ETX does not.
TEST(EndsLikeRequest, TellsAMiscountedLenFromNoise) {
  const struct {
    const char* name;
    Bytes bytes;
    bool ends_like_request;
  } cases[] = {
      {"good frame", kClose, true},
      // LEN 0x25 for a frame without DATA; sum 25+25+38+05 = 0x87.
      {"LEN one too high", {0x01, 0x25, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x37, 0x03}, true},
      {"cut before ETX", Cut(kClose, 9), false},
      {"damaged body", With(kClose, 3, 0x39), false},
      {"no end-of-body byte", With(kClose, 4, 0x06), false},
      {"shorter than any frame", {0x01, 0x41, 0x42, 0x03}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire::EndsLikeRequest(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.ends_like_request)
        << c.name;
  }
}

struct ReplyCase {
  const char* name;
  uint8_t seq;
  uint8_t cmd;
  Bytes data;
  Bytes frame;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

const uint8_t kStatus[wire::kStatusBytes] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};

class BuildReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(BuildReplyTest, GivesTheExactReply) {
  const ReplyCase& c = GetParam();
  uint8_t out[wire::kMaxReplyFrame];
  const uint32_t length =
      wire::BuildReplyFrame(c.seq, c.cmd, c.data.data(), static_cast<uint32_t>(c.data.size()), kStatus, out);
  EXPECT_EQ(Hex(Bytes(out, out + length)), Hex(c.frame));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BuildReplyTest,
    ::testing::Values(
        // S = 0x3A0.
        ReplyCase{"no_data", 0x25, 0x38, {},
                  {0x01, 0x2B, 0x25, 0x38, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x33, 0x3A, 0x30,
                   0x03}},
        // S = 0x407.
        ReplyCase{"two_data_bytes", 0x2E, 0x31, {0x31, 0x32},
                  {0x01, 0x2D, 0x2E, 0x31, 0x31, 0x32, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x34,
                   0x30, 0x37, 0x03}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BuildReply, LongestDataFillsLenAndMoreIsRefused) {
  uint8_t out[wire::kMaxReplyFrame + 1] = {};
  const Bytes data(212, 0x41);
  EXPECT_EQ(wire::BuildReplyFrame(0x25, 0x38, data.data(), 212, kStatus, out), 229u);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[228], 0x03);
  out[0] = 0x77;
  EXPECT_EQ(wire::BuildReplyFrame(0x25, 0x38, data.data(), 213, kStatus, out), 0u);
  EXPECT_EQ(out[0], 0x77) << "nothing written";
}

}  // namespace
