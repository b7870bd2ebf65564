#include "frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bytes.h"

namespace {

using testing_bytes::Bytes;
using testing_bytes::Concat;
using testing_bytes::Hex;

struct FrameCase {
  const char* name;
  uint8_t seq;
  std::string command;
  Bytes frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }


// LEN is 0x20 + 3 + the command length, so 220 bytes give 32 + 3 + 220 = 255, the largest value
// one byte holds.
std::string TwoHundredTwenty(char fill) { return "1" + std::string(219, fill); }

// SOH, LEN 0xFF, SEQ 0x31, "1", 219 times `fill`, 0x05, the check
// characters worked out by hand below, ETX.
Bytes TwoHundredTwentyFrame(uint8_t fill, Bytes check) {
  return Concat({{0x01, 0xFF, 0x31, 0x31}, Bytes(219, fill), {0x05}, check, {0x03}});
}

// 0xFF + 0x31 + 0x31 + 219 * 0x41 + 0x05 = 14593 = 0x3901.
const Bytes kCheckOfTheAs = {0x33, 0x39, 0x30, 0x31};
// 0xFF + 0x31 + 0x31 + 219 * 0xFF + 0x05 = 56203 = 0xDB8B.
const Bytes kCheckOfTheHighBytes = {0x3D, 0x3B, 0x38, 0x3B};

class BuildFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BuildFrameTest, GivesTheExactFrame) {
  const FrameCase& c = GetParam();
  Bytes request = {c.seq};
  request.insert(request.end(), c.command.begin(), c.command.end());
  request.push_back(0);

  wire::Frame frame;
  ASSERT_TRUE(wire::BuildFrame(request.data(), frame));
  const Bytes got(frame.bytes, frame.bytes + frame.length);
  EXPECT_EQ(Hex(got), Hex(c.frame));
  EXPECT_EQ(frame.bytes[frame.length], 0) << "frame is zero-terminated";
  EXPECT_EQ(frame.length, c.command.size() + 9);
}

// Worked sums: the item line adds up to 743 = 0x02E7, hence 0x30 0x32 0x3E 0x37. The Cyrillic line
// adds up to 1521 = 0x05F1; taking its six high bytes as signed would lower that by 6 * 256, to
// -15.
INSTANTIATE_TEST_SUITE_P(
    Frames, BuildFrameTest,
    ::testing::Values(
        FrameCase{"close_receipt", 0x25, "8", {0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03}},
        // A nibble of 0x0E travels as 0x3E, never as a letter.
        FrameCase{"item_line_nibble_above_nine",
                  0x2E,
                  "1Tea\tB1.5*2",
                  {0x01, 0x2E, 0x2E, 0x31, 0x54, 0x65, 0x61, 0x09, 0x42, 0x31, 0x2E, 0x35, 0x2A, 0x32, 0x05, 0x30,
                   0x32, 0x3E, 0x37, 0x03}},
        // High bytes add their unsigned value; a signed sum gives other characters.
        FrameCase{"cyrillic_bytes_summed_unsigned",
                  0x24,
                  "5\xCF\xEB\xE0\xF2\xE8\xEB\t",
                  {0x01, 0x2B, 0x24, 0x35, 0xCF, 0xEB, 0xE0, 0xF2, 0xE8, 0xEB, 0x09, 0x05, 0x30, 0x35, 0x3F, 0x31,
                   0x03}},
        FrameCase{"longest_command_len_ff", 0x31, TwoHundredTwenty('A'), TwoHundredTwentyFrame(0x41, kCheckOfTheAs)},
        FrameCase{"longest_command_of_high_bytes", 0x31, TwoHundredTwenty('\xFF'),
                  TwoHundredTwentyFrame(0xFF, kCheckOfTheHighBytes)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BuildFrame, LongestCommandFillsTheLargestFrame) {
  Bytes request = {0x31};
  const std::string command = TwoHundredTwenty('A');
  request.insert(request.end(), command.begin(), command.end());
  request.push_back(0);
  wire::Frame frame;
  ASSERT_TRUE(wire::BuildFrame(request.data(), frame));
  EXPECT_EQ(frame.length, 229u);
  EXPECT_EQ(frame.bytes[1], 0xFF);
}

struct RefusedCase {
  const char* name;
  Bytes request;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }


class BuildFrameRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BuildFrameRefusalTest, RefusesAndLeavesTheFrameEmpty) {
  wire::Frame frame;
  frame.length = 99;
  EXPECT_FALSE(wire::BuildFrame(GetParam().request.data(), frame));
  EXPECT_EQ(frame.length, 0u);
}

Bytes RequestOfLength(size_t command_length) {
  Bytes r = {0x31};
  r.insert(r.end(), command_length, 'A');
  r.push_back(0);
  return r;
}

// For 1000 bytes LEN would be 1035 = 0x040B, whose low byte 0x0B is not zero. Looking for a
// wrapped LEN of zero would therefore miss it; the length has to be tested before it is narrowed.
INSTANTIATE_TEST_SUITE_P(Refusals, BuildFrameRefusalTest,
                         ::testing::Values(RefusedCase{"zero_seq_byte", {0x00, 0x38, 0x00}},
                                           RefusedCase{"no_command_byte", {0x25, 0x00}},
                                           // LEN would wrap to 0x00 and no longer describe the body.
                                           RefusedCase{"command_of_221_bytes", RequestOfLength(221)},
                                           RefusedCase{"command_far_too_long", RequestOfLength(1000)}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
