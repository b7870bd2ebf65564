/*
 * Assembles one reply frame front to back, so that the length and the check characters are taken
 * over the same run of bytes.
 */
#include "reply_frame.h"

#include "wire.h"

namespace sim {

Bytes BuildReply(uint8_t seq, uint8_t cmd, const Bytes& data, const StatusBytes& status) {
  Bytes reply;
  reply.reserve(data.size() + 17);
  reply.push_back(wire::kSoh);
  // LEN, SEQ, CMD, the data, the separator, the status and 0x05.
  const size_t body = 3 + data.size() + 1 + status.size() + 1;
  // With 4 data bytes the body is 3 + 4 + 1 + 6 + 1 = 15, so LEN is 0x2F.
  reply.push_back(static_cast<uint8_t>(wire::kLenBase + body));
  reply.push_back(seq);
  reply.push_back(cmd);
  reply.insert(reply.end(), data.begin(), data.end());
  reply.push_back(wire::kSeparator);
  reply.insert(reply.end(), status.begin(), status.end());
  reply.push_back(wire::kEndOfBody);
  uint8_t check[wire::kCheckCharacters];
  // Starts at LEN, leaving out SOH.
  wire::CheckCharacters(&reply[1], static_cast<uint32_t>(body), check);
  reply.insert(reply.end(), check, check + wire::kCheckCharacters);
  reply.push_back(wire::kEtx);
  return reply;
}

bool IsReaderControlByte(uint8_t byte) { return wire::IsReaderControlByte(byte); }

}  // namespace sim
