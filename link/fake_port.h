// A scripted Port for tests and fuzzers: replays what the printer sends,
// records what was written and the pauses taken, and can stall writes.
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

#include "port.h"

namespace comm {

class ScriptedPort final : public Port {
 public:
  // A read step: a byte value 0..255, or kSilence for a read that delivers
  // nothing. Once the script runs out, every read is silent.
  static constexpr int kSilence = -1;

  explicit ScriptedPort(std::vector<int> reads = {}, std::vector<uint32_t> write_passes = {})
      : reads_(std::move(reads)), write_passes_(std::move(write_passes)) {}

  // Each write pass takes at most the next limit of `write_passes` (0: the
  // pass writes nothing); once they run out, a pass takes everything.
  uint32_t Write(const uint8_t* data, uint32_t length) override {
    uint32_t take = length;
    if (write_pass_ < write_passes_.size()) {
      const uint32_t limit = write_passes_[write_pass_];
      if (limit < take) take = limit;
    }
    ++write_pass_;
    written.insert(written.end(), data, data + take);
    return take;
  }

  bool ReadByte(uint8_t& byte) override {
    ++read_calls;
    if (next_read_ >= reads_.size()) return false;
    const int step = reads_[next_read_++];
    if (step == kSilence) return false;
    byte = static_cast<uint8_t>(step);
    return true;
  }

  void Sleep(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }

  std::vector<uint8_t> written;
  std::vector<uint32_t> sleeps;
  uint32_t read_calls = 0;
  uint32_t write_passes_taken() const { return write_pass_; }

 private:
  std::vector<int> reads_;
  std::vector<uint32_t> write_passes_;
  size_t next_read_ = 0;
  uint32_t write_pass_ = 0;
};

}  // namespace comm
