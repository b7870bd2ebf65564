// Both directions of the printer's frames as whole byte runs, beside
// BuildFrame: a request frame decoded (for whatever stands in the printer's
// place) and a reply frame built. Portable, no heap, no platform header.
#pragma once

#include <stdint.h>

#include "wire.h"

namespace wire {

// What is wrong with a run of bytes that starts with SOH as a request frame.
enum class RequestProblem : uint8_t {
  kNone,               // a whole, good frame
  kIncomplete,         // fewer bytes than LEN calls for (or no LEN yet)
  kNoSoh,              // the first byte is not SOH
  kLenBelowShortest,   // LEN is below that of a frame without DATA
  kNoEtx,              // the byte where LEN puts ETX is another
  kNoEndOfBody,        // the byte before the check characters is not 0x05
  kCheckMismatch,      // the check characters do not match the body
};

struct DecodedRequest {
  RequestProblem problem = RequestProblem::kIncomplete;
  uint32_t length = 0;          // frame bytes SOH through ETX that LEN calls for; 0 when LEN is unusable
  uint8_t seq = 0;
  const uint8_t* command = nullptr;  // CMD followed by DATA, within the decoded bytes
  uint32_t command_length = 0;
  uint32_t position = 0;        // kNoEtx, kNoEndOfBody: where the byte was looked for
  uint8_t found = 0;            // kNoEtx, kNoEndOfBody: the byte found there
  uint8_t sent[kCheckCharacters] = {};      // kCheckMismatch: as the frame has them
  uint8_t expected[kCheckCharacters] = {};  // kCheckMismatch: as the body gives them
};

// Decodes the request frame at the start of the `size` bytes at `bytes`, by
// LEN alone: SEQ and DATA may hold any byte, SOH and ETX included, so only
// the position LEN gives is taken as the end. Reads nothing past `size`.
DecodedRequest DecodeRequest(const uint8_t* bytes, uint32_t size);

// Whether the `size` bytes at `bytes` (SOH first) end as a request frame
// does, whatever their LEN says: the end-of-body byte, check characters that
// match the bytes from LEN through it, and ETX. Tells a sender that miscounted
// LEN from line noise.
bool EndsLikeRequest(const uint8_t* bytes, uint32_t size);

// The frame length that a LEN byte calls for, 0 when LEN is below the
// shortest frame's.
constexpr uint32_t RequestFrameLength(uint8_t len) {
  return len < kShortestRequestLen ? 0 : uint32_t{len} - kLenBase + kFrameOverheadOutsideLen;
}

// Builds the reply SOH LEN SEQ CMD DATA 0x04 S1..S6 0x05 K3 K2 K1 K0 ETX into
// `out` (room for kMaxReplyFrame bytes) and returns its length, or 0 (and
// writes nothing) when `data_length` is above kMaxReplyData.
uint32_t BuildReplyFrame(uint8_t seq, uint8_t cmd, const uint8_t* data, uint32_t data_length,
                         const uint8_t status[kStatusBytes], uint8_t* out);

}  // namespace wire
