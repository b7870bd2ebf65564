/*
 * Issues and takes single-use tokens of the form issued.nonce.signature. Issue signs the receipt's
 * id, the choice, the time shown and a random nonce with the secret the constructor draws, and
 * stores nothing. Take recomputes the signature from the id and choice its caller passes, then
 * checks the age, and only then records the nonce as taken. Because the secret belongs to one
 * instance, a token from another instance does not pass.
 */
#include "api/decision_token.h"

#include <random>

#include "hex_text.h"
#include "api/sha256.h"

namespace serve {

namespace {

// The signature's first half is kept: 128 bits to guess.
constexpr std::size_t kSignatureBytes = 16;

// At most 16 digits may be asked for: each shifts the value left by four bits, and a 17th would
// push the first out of the 64.
bool ReadHex(std::string_view text, std::size_t most_digits, uint64_t& value) {
  if (text.empty() || text.size() > most_digits) return false;
  value = 0;
  for (const char c : text) {
    const int digit = hex_text::HexDigitValue(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

std::string Hex64(uint64_t value) {
  std::string text(16, '0');
  for (std::size_t i = 16; i-- > 0; value >>= 4) text[i] = "0123456789abcdef"[value & 0xf];
  return text;
}

// Compares without stopping at the first difference, so that the time of a
// refusal tells nothing of the signature.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  }
  return difference == 0;
}

uint64_t RandomWord(std::random_device& source) {
  return static_cast<uint64_t>(source()) << 32 | static_cast<uint64_t>(source());
}

}  // namespace

DecisionTokens::DecisionTokens(Time start) : start_(start) {
  std::random_device source;
  for (int word = 0; word < 4; ++word) secret_ += Hex64(RandomWord(source));
}

int64_t DecisionTokens::Milliseconds(Time now) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
}

std::string DecisionTokens::Signature(std::string_view id, bool printed, std::string_view issued_and_nonce) const {
  std::string message(id);
  // The line breaks keep id, choice and time apart in the signed text, so a token issued for
  // printed fails when taken for not printed.
  message += printed ? "\nprinted\n" : "\nnot printed\n";
  message += issued_and_nonce;
  const Sha256Digest digest = HmacSha256(secret_, message);
  return hex_text::FormatHexBytes(digest.data(), kSignatureBytes);
}

std::string DecisionTokens::Issue(std::string_view id, bool printed, Time now) {
  std::random_device source;
  const int64_t issued = Milliseconds(now);
  // A time before start_ counts as 0, since a negative one cast to unsigned would become a huge
  // number.
  const std::string issued_and_nonce =
      Hex64(static_cast<uint64_t>(issued < 0 ? 0 : issued)) + "." + Hex64(RandomWord(source));
  return issued_and_nonce + "." + Signature(id, printed, issued_and_nonce);
}

DecisionTokens::Use DecisionTokens::Take(std::string_view token, std::string_view id, bool printed, Time now) {
  if (token.empty()) return Use::kMissing;
  // issued.nonce.signature
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return Use::kNotValid;
  uint64_t issued = 0, nonce = 0;
  if (!ReadHex(token.substr(0, first), 16, issued) || !ReadHex(token.substr(first + 1, second - first - 1), 16, nonce) ||
      !SameText(token.substr(second + 1), Signature(id, printed, token.substr(0, second)))) {
    return Use::kNotValid;
  }
  const int64_t shown = static_cast<int64_t>(issued);
  const int64_t at = Milliseconds(now);
  const int64_t lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(kLifetime).count();
  if (shown > at) return Use::kNotValid;
  // With a lifetime of 600000 ms, a token shown at 1000 is still taken at 601000 and has expired
  // at 601001.
  if (at - shown > lifetime) return Use::kExpired;
  if (taken_.contains(nonce)) return Use::kUsed;
  // Drops only nonces whose tokens the age check above already refuses, so forgetting them cannot
  // let a token be taken twice.
  std::erase_if(taken_, [&](const auto& entry) { return at - entry.second > lifetime; });
  if (taken_.size() >= kMaxTaken) return Use::kBusy;
  taken_.emplace(nonce, shown);
  return Use::kTaken;
}

}  // namespace serve
