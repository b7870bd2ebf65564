#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/decision_token.h"
#include "hex_text.h"
#include "api/sha256.h"

namespace serve {
namespace {

std::string Hex(const Sha256Digest& digest) { return hex_text::FormatHexBytes(digest.data(), digest.size()); }

// The published test vectors of SHA-256 and of HMAC-SHA-256: one block, two
// blocks of padding, many blocks; a short key, a key of the block's size or
// over, which is hashed first.
TEST(Sha256, KnownDigests) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha256(c.data)), c.digest) << c.data.size() << " bytes";
}

TEST(HmacSha256, KnownSignatures) {
  const struct {
    std::string key, message;
    const char* signature;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(HmacSha256(c.key, c.message)), c.signature) << c.message;
}

using Use = DecisionTokens::Use;
const DecisionTokens::Time kStart{std::chrono::hours(5)};

// What is kept is the nonces of the tokens taken within the lifetime, and
// at most kMaxTaken: more are refused until the first expire, and then
// taken again.
TEST(DecisionTokens, WhatIsKeptStaysBounded) {
  DecisionTokens tokens(kStart);
  std::vector<std::string> issued;
  for (std::size_t k = 0; k <= DecisionTokens::kMaxTaken; ++k) issued.push_back(tokens.Issue("sale-1", false, kStart));
  for (std::size_t k = 0; k < DecisionTokens::kMaxTaken; ++k) {
    ASSERT_EQ(tokens.Take(issued[k], "sale-1", false, kStart), Use::kTaken) << k;
  }
  EXPECT_EQ(tokens.Take(issued.back(), "sale-1", false, kStart), Use::kBusy);
  EXPECT_EQ(tokens.Take(issued[0], "sale-1", false, kStart), Use::kUsed);
  const auto later = kStart + DecisionTokens::kLifetime + std::chrono::milliseconds(1);
  EXPECT_EQ(tokens.Take(issued[0], "sale-1", false, later), Use::kExpired);
  EXPECT_EQ(tokens.Take(tokens.Issue("sale-1", false, later), "sale-1", false, later), Use::kTaken);
}

// Two services, two secrets: the token of one is nothing to the other.
TEST(DecisionTokens, EachRunHasItsOwnSecret) {
  DecisionTokens first(kStart), second(kStart);
  const std::string token = first.Issue("sale-1", true, kStart);
  EXPECT_EQ(second.Take(token, "sale-1", true, kStart), Use::kNotValid);
  EXPECT_EQ(first.Take(token, "sale-1", true, kStart), Use::kTaken);
  for (const char* wrong : {"", ".", "..", "0.0.0", "zz.00.00", token.c_str() + 1}) {
    EXPECT_EQ(first.Take(wrong, "sale-1", true, kStart), *wrong == '\0' ? Use::kMissing : Use::kNotValid) << wrong;
  }
}

}  // namespace
}  // namespace serve
