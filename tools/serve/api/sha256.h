// SHA-256 and its HMAC, for what the service signs itself: the decision
// tokens of the operator's pages (decision_token.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace serve {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);

// HMAC-SHA-256 of `message` under `key`, of any length.
Sha256Digest HmacSha256(std::string_view key, std::string_view message);

}  // namespace serve
