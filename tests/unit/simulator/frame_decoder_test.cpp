#include "frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "wire.h"

namespace sim {
namespace {

constexpr double kGap = 0.2;

Bytes Hex(const std::string& text) { return *ParseHex(text); }

// Feeds `bytes` one at a time, `step` seconds apart from t = 1.
std::vector<DecodedItem> FeedSpaced(FrameDecoder& decoder, const Bytes& bytes, double step) {
  std::vector<DecodedItem> out;
  double t = 1.0;
  for (uint8_t byte : bytes) {
    decoder.Expire(t, out);
    decoder.Feed(byte, t, out);
    t += step;
  }
  return out;
}

TEST(FrameDecoder, BytesCloserThanTheGapStayOneFrame) {
  FrameDecoder decoder(kGap);
  auto out = FeedSpaced(decoder, Hex("01242538053030383603"), kGap * 0.99);
  ASSERT_EQ(out.size(), 1u);
  const auto& frame = std::get<RequestFrame>(out[0]);
  EXPECT_EQ(frame.seq, 0x25);
  EXPECT_EQ(frame.command, Bytes{'8'});
  EXPECT_FALSE(decoder.Deadline());
}

TEST(FrameDecoder, TheGapEndsAFrameAtItsDeadlineAndNotBefore) {
  FrameDecoder decoder(kGap);
  std::vector<DecodedItem> out;
  decoder.Feed(wire::kSoh, 1.0, out);
  decoder.Feed(0x24, 1.1, out);
  ASSERT_TRUE(decoder.Deadline());
  EXPECT_DOUBLE_EQ(*decoder.Deadline(), 1.1 + kGap);
  decoder.Expire(1.1 + kGap * 0.99, out);
  EXPECT_TRUE(out.empty());
  decoder.Expire(1.1 + kGap, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<BadFrame>(out[0]).reason, "no ETX: 2 of 10 bytes, then 200 ms of silence");
  // A silent wait after the bad frame reports nothing more.
  decoder.Expire(10.0, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(FrameDecoder, StrayBytesWaitForTheGapOrTheNextSoh) {
  FrameDecoder decoder(kGap);
  std::vector<DecodedItem> out;
  decoder.Feed('A', 1.0, out);
  decoder.Expire(1.1, out);
  EXPECT_TRUE(out.empty());
  decoder.Feed('B', 1.1, out);
  decoder.Expire(1.1 + kGap, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<StrayBytes>(out[0]).bytes, (Bytes{'A', 'B'}));
  decoder.Feed('C', 2.0, out);
  decoder.Feed(wire::kSoh, 2.0, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<StrayBytes>(out[1]).bytes, Bytes{'C'});
}

TEST(FrameDecoder, AnSohWhereLenBelongsRestartsTheFrame) {
  FrameDecoder decoder(kGap);
  auto out = FeedSpaced(decoder, Hex("0101242538053030383603"), 0.001);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<BadFrame>(out[0]).bytes, Bytes{wire::kSoh});
  EXPECT_EQ(std::get<RequestFrame>(out[1]).command, Bytes{'8'});
}

// Every byte fed comes out exactly once, in a frame, a bad frame or a stray
// run, in order, whatever the stream holds; the stream is biased towards
// control bytes and plausible LEN values to reach every state.
TEST(FrameDecoder, AccountsForEveryByteOfAnyStream) {
  const uint8_t likely[] = {wire::kSoh, wire::kEtx, wire::kEndOfBody, 0x24, 0x25, 0x30, 0xFF};
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    FrameDecoder decoder(kGap);
    Bytes fed;
    std::vector<DecodedItem> out;
    double t = 0;
    const auto length = static_cast<uint32_t>(random() % 2000);
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t pick = random() % 16;
      const uint8_t byte = pick < 7 ? likely[pick] : static_cast<uint8_t>(random());
      t += random() % 50 == 0 ? kGap * 1.5 : 0.001;
      decoder.Expire(t, out);
      decoder.Feed(byte, t, out);
      fed.push_back(byte);
    }
    decoder.Expire(t + kGap, out);
    EXPECT_FALSE(decoder.Deadline()) << "seed " << seed;

    Bytes accounted;
    for (const DecodedItem& item : out) {
      const Bytes& bytes = std::visit([](const auto& decoded) -> const Bytes& { return decoded.bytes; }, item);
      // What is kept of any run is bounded, whatever the stream holds.
      if (const auto* bad = std::get_if<BadFrame>(&item)) {
        EXPECT_LE(bad->bytes.size(), size_t{wire::kMaxFrame} + 1) << "seed " << seed;
      }
      if (const auto* stray = std::get_if<StrayBytes>(&item)) {
        EXPECT_LE(stray->bytes.size(), 256u) << "seed " << seed;
      }
      accounted.insert(accounted.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(accounted, fed) << "seed " << seed;
  }
}

}  // namespace
}  // namespace sim
