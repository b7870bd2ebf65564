#include "exchange.h"

#include "wire.h"

namespace linklib {

uint32_t WriteAll(Port& port, const uint8_t* data, uint32_t length) {
  uint32_t sent = 0;
  while (sent < length) {
    const uint32_t written = port.Write(data + sent, length - sent);
    // A pass that writes nothing would repeat for ever (a dead handle, a
    // line that never drains): the send ends there.
    if (written == 0 || written > length - sent) break;
    sent += written;
  }
  return sent;
}

namespace {

// What one wait leaves in the receive area.
struct Received {
  uint8_t area[wire::kReceiveArea];
  uint32_t count;      // bytes stored before ETX
  uint32_t separator;  // index of the last 0x04 stored, 0 when none
};

void Receive(Port& port, Received& in) {
  in.count = 0;
  in.separator = 0;
  int syn_count = 0;
  for (uint32_t bytes_seen = 0; bytes_seen < wire::kMaxBytesPerWait; ++bytes_seen) {
    uint8_t byte = 0;
    if (!port.ReadByte(byte)) return;
    switch (byte) {
      case wire::kEtx:
        in.area[in.count] = byte;
        in.area[in.count + 1] = 0;
        return;
      case wire::kNak:
        continue;
      case wire::kSyn:
        port.Sleep(wire::kSynPauseMs);
        if (++syn_count > wire::kMaxSynPerWait) return;
        continue;
      case wire::kSoh:
        // A new frame starts: whatever came before it, a separator included,
        // belongs to no reply.
        in.area[0] = byte;
        in.count = 1;
        in.separator = 0;
        continue;
      default:
        if (byte == wire::kSeparator) in.separator = in.count;
        in.area[in.count++] = byte;
        if (in.count >= wire::kMaxStored) return;
        continue;
    }
  }
}

}  // namespace

int32_t ReadReply(Port& port, char* reply_data, char* reply_status) {
  Received in;
  Receive(port, in);
  if (in.count < wire::kMinAcceptedCount || in.separator < wire::kMinSeparatorIndex) return -1;

  if (reply_data != nullptr) {
    uint32_t n = 0;
    for (uint32_t i = wire::kReplyDataIndex; i < in.separator; ++i) reply_data[n++] = static_cast<char>(in.area[i]);
    reply_data[n] = 0;
  }
  if (reply_status != nullptr) {
    // Only bytes that arrived: a reply cut short gives 0x00 for the rest.
    for (uint32_t i = 0; i < wire::kStatusBytes; ++i) {
      const uint32_t at = in.separator + 1 + i;
      reply_status[i] = static_cast<char>(at < in.count ? in.area[at] : 0);
    }
    reply_status[wire::kStatusBytes] = 0;
  }
  return 0;
}

bool FrameCommand(int32_t sequence_number, const char* command, wire::Frame& frame) {
  if (command == nullptr) return false;
  const auto seq = static_cast<uint8_t>(static_cast<uint32_t>(sequence_number) & 0xFFu);
  if (seq == 0) return false;

  // Request text: SEQ, then the command text up to its 0x00. One byte beyond
  // the longest command is enough for BuildFrame to refuse it.
  uint8_t request[1 + wire::kMaxCommandText + 2];
  uint32_t r = 0;
  request[r++] = seq;
  while (r < sizeof request - 1 && command[r - 1] != 0) {
    request[r] = static_cast<uint8_t>(command[r - 1]);
    ++r;
  }
  request[r] = 0;
  return wire::BuildFrame(request, frame);
}

int32_t WriteCommandOn(Port& port, int32_t sequence_number, const char* command, char* reply_data,
                       char* reply_status) {
  wire::Frame frame;
  if (!FrameCommand(sequence_number, command, frame)) return -1;
  if (WriteAll(port, frame.bytes, frame.length) != frame.length) return -1;
  return ReadReply(port, reply_data, reply_status);
}

}  // namespace linklib
