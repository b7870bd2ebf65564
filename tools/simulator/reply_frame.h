// The printer's reply frame.
#pragma once

#include <array>
#include <cstdint>

#include "bytes.h"

namespace sim {

inline constexpr size_t kReplyStatusBytes = 6;
using StatusBytes = std::array<uint8_t, kReplyStatusBytes>;

// Longest data field that keeps the reply's LEN within one byte.
inline constexpr size_t kMaxReplyData = 0xFF - 0x2B;

// SOH LEN SEQ CMD DATA 0x04 S1..S6 0x05 K3 K2 K1 K0 ETX, with LEN = 0x20 plus
// the bytes from LEN through 0x05 and the check characters over the same run.
// `data` must hold at most kMaxReplyData bytes.
Bytes BuildReply(uint8_t seq, uint8_t cmd, const Bytes& data, const StatusBytes& status);

// Whether the reply reader acts on `byte` wherever it stands (SOH, ETX,
// separator, NAK, SYN), so that it must not appear in data or status bytes.
bool IsReaderControlByte(uint8_t byte);

}  // namespace sim
