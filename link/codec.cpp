/*
 * Decodes request frames, recognises a request's ending, and builds reply frames. DecodeRequest
 * trusts LEN for every position and tests the framing bytes before it computes the check
 * characters; EndsLikeRequest works back from the last byte instead. No state is kept between
 * calls, so a caller reading a stream passes the whole run again as it grows.
 */
#include "codec.h"

namespace wire {

DecodedRequest DecodeRequest(const uint8_t* bytes, uint32_t size) {
  DecodedRequest decoded;
  // The default problem is kIncomplete, so this early return and the later size tests mean "read
  // more", not a bad frame.
  if (size == 0) return decoded;
  if (bytes[0] != kSoh) {
    decoded.problem = RequestProblem::kNoSoh;
    return decoded;
  }
  if (size < 2) return decoded;
  decoded.length = RequestFrameLength(bytes[1]);
  if (decoded.length == 0) {
    decoded.problem = RequestProblem::kLenBelowShortest;
    return decoded;
  }
  if (size < decoded.length) return decoded;
  const uint32_t etx = decoded.length - 1;
  if (bytes[etx] != kEtx) {
    decoded.problem = RequestProblem::kNoEtx;
    decoded.position = etx;
    decoded.found = bytes[etx];
    return decoded;
  }
  const uint32_t end_of_body = decoded.length - kFrameTail;
  if (bytes[end_of_body] != kEndOfBody) {
    decoded.problem = RequestProblem::kNoEndOfBody;
    decoded.position = end_of_body;
    decoded.found = bytes[end_of_body];
    return decoded;
  }
  // Starting at LEN, end_of_body bytes reach exactly through the end-of-body byte; SOH stays out.
  CheckCharacters(bytes + 1, end_of_body, decoded.expected);
  // No early exit, so sent is complete for reporting a mismatch.
  bool same = true;
  for (int i = 0; i < kCheckCharacters; ++i) {
    decoded.sent[i] = bytes[end_of_body + 1 + static_cast<uint32_t>(i)];
    same = same && decoded.sent[i] == decoded.expected[i];
  }
  if (!same) {
    decoded.problem = RequestProblem::kCheckMismatch;
    return decoded;
  }
  decoded.problem = RequestProblem::kNone;
  decoded.seq = bytes[2];
  // Points into the caller's buffer, so it is valid only while those bytes stay put.
  decoded.command = bytes + 3;
  decoded.command_length = end_of_body - 3;
  return decoded;
}

bool EndsLikeRequest(const uint8_t* bytes, uint32_t size) {
  if (size < kShortestRequestFrame || bytes[size - 1] != kEtx) return false;
  const uint32_t end_of_body = size - kFrameTail;
  if (bytes[end_of_body] != kEndOfBody) return false;
  uint8_t check[kCheckCharacters];
  CheckCharacters(bytes + 1, end_of_body, check);
  for (int i = 0; i < kCheckCharacters; ++i) {
    if (bytes[end_of_body + 1 + static_cast<uint32_t>(i)] != check[i]) return false;
  }
  return true;
}

uint32_t BuildReplyFrame(uint8_t seq, uint8_t cmd, const uint8_t* data, uint32_t data_length,
                         const uint8_t status[kStatusBytes], uint8_t* out) {
  if (data_length > kMaxReplyData) return 0;
  uint32_t n = 0;
  out[n++] = kSoh;
  out[n++] = static_cast<uint8_t>(kLenBase + kReplyLenWithoutData + data_length);
  out[n++] = seq;
  out[n++] = cmd;
  for (uint32_t i = 0; i < data_length; ++i) out[n++] = data[i];
  out[n++] = kSeparator;
  for (int i = 0; i < kStatusBytes; ++i) out[n++] = status[i];
  out[n++] = kEndOfBody;
  // Without data n is 12 here: the check covers 11 bytes and the finished frame has 17.
  CheckCharacters(out + 1, n - 1, out + n);
  n += kCheckCharacters;
  out[n++] = kEtx;
  return n;
}

}  // namespace wire
