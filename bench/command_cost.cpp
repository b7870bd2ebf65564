// command_cost: one printer command through the exchange, again and again,
// over a port that costs nothing, so that callgrind counts the instructions
// of framing and reply reading alone.
//
//   command_cost <command text> <count>
//
// The reply is what the printer gives an item line: an empty data field and
// six status bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "codec.h"
#include "exchange.h"
#include "port.h"

namespace {

constexpr uint8_t kStatus[wire::kStatusBytes] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};

class ReplayPort final : public linklib::Port {
 public:
  ReplayPort() : length_(wire::BuildReplyFrame(0x2E, '1', nullptr, 0, kStatus, reply_)) {}
  uint32_t Write(const uint8_t*, uint32_t length) override { return length; }
  bool ReadByte(uint8_t& byte) override {
    if (next_ == length_) return false;
    byte = reply_[next_++];
    return true;
  }
  void Sleep(uint32_t) override {}
  void Discard() override {}
  void Rewind() { next_ = 0; }

 private:
  uint8_t reply_[wire::kMaxReplyFrame];
  uint32_t length_;
  uint32_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[2]) < 1) {
    fprintf(stderr, "usage: command_cost <command text> <count>\n");
    return 2;
  }
  const int count = atoi(argv[2]);
  ReplayPort port;
  char data[256];
  char status[8];
  for (int i = 0; i < count; ++i) {
    port.Rewind();
    if (linklib::WriteCommandOn(port, 46, argv[1], data, status) != 0) {
      fprintf(stderr, "command_cost: the reply was not accepted\n");
      return 1;
    }
  }
  return 0;
}
