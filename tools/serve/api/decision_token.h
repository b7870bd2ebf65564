// The tokens of the operator's confirmation page: what lets the form that
// settles a receipt in doubt be taken. A token names the receipt and the
// choice that one view of the page confirms, when it was shown and a
// nonce, signed with a secret drawn at random when the service starts
// (held here alone, never written out); it is taken once and for a few
// minutes. Only the nonces of tokens that were taken are kept, until their
// tokens would have expired anyway, and at most kMaxTaken of them: memory
// stays flat however long the service runs.
//
// Not thread-safe: the HTTP side answers on one thread (http_server.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace serve {

class DecisionTokens {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::minutes kLifetime{10};
  static constexpr std::size_t kMaxTaken = 1024;

  // `start`: the time that the tokens' times count from.
  explicit DecisionTokens(Time start);

  // A token for confirming `printed` on the receipt `id`, shown at `now`:
  // hexadecimal digits and dots alone.
  std::string Issue(std::string_view id, bool printed, Time now);

  enum class Use : uint8_t {
    kTaken,     // good, and now used
    kMissing,   // none was given
    kNotValid,  // not one of ours, or for another receipt or choice
    kExpired,   // older than kLifetime
    kUsed,      // taken before
    kBusy,      // kMaxTaken were taken within kLifetime: the next must wait
  };
  // Whether `token` confirms `printed` on `id` at `now`; takes it if so.
  Use Take(std::string_view token, std::string_view id, bool printed, Time now);

 private:
  int64_t Milliseconds(Time now) const;
  std::string Signature(std::string_view id, bool printed, std::string_view issued_and_nonce) const;

  const Time start_;
  std::string secret_;
  // The taken nonces, with the times their tokens were shown.
  std::map<uint64_t, int64_t> taken_;
};

}  // namespace serve
