// How a fuzz input becomes what the printer sends: a script of single-byte
// reads for ScriptedPort. Every byte is a byte received, except after the
// escape byte 0xFE:
//   FE FE       the byte 0xFE itself
//   FE 80..8F b the byte b, received 2^(op - 0x7F) times in a row (2 to 65536)
//   FE op       any other op: a read that delivers nothing (the read time-out)
// A trailing FE is a time-out; an unfinished run is dropped. The runs let a
// short input reach the per-wait byte limit, while most mutations give short
// waits: a wait of 65536 reads costs as much as a thousand short ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fake_port.h"
#include "wire.h"

namespace fuzz {

inline constexpr uint8_t kEscape = 0xFE;
inline constexpr uint8_t kFirstRunOp = 0x80;
inline constexpr uint8_t kLastRunOp = 0x8F;
// Past the per-wait limit nothing more can be read; a little beyond it keeps
// the "script plus one read" bound meaningful.
inline constexpr size_t kMaxScript = wire::kMaxBytesPerWait + 1024;

using ReadRun = linklib::ScriptedPort::ReadRun;

// The reads of one input, kept as runs: a run of 65536 bytes costs one entry.
struct ReplyScript {
  std::vector<ReadRun> runs;
  size_t reads = 0;  // the runs' lengths added up, at most kMaxScript

  void Append(int step, size_t times) {
    if (times > kMaxScript - reads) times = kMaxScript - reads;
    if (times == 0) return;
    if (!runs.empty() && runs.back().step == step) {
      runs.back().times += static_cast<uint32_t>(times);
    } else {
      runs.push_back({step, static_cast<uint32_t>(times)});
    }
    reads += times;
  }
};

// Into `script`, whose runs keep their memory from input to input.
inline void DecodeScript(const uint8_t* input, size_t size, ReplyScript& script) {
  script.runs.clear();
  script.reads = 0;
  size_t i = 0;
  while (i < size && script.reads < kMaxScript) {
    const uint8_t b = input[i++];
    if (b != kEscape) {
      script.Append(b, 1);
      continue;
    }
    if (i == size) {
      script.Append(linklib::ScriptedPort::kSilence, 1);
      break;
    }
    const uint8_t op = input[i++];
    if (op == kEscape) {
      script.Append(kEscape, 1);
    } else if (op < kFirstRunOp || op > kLastRunOp) {
      script.Append(linklib::ScriptedPort::kSilence, 1);
    } else {
      if (i == size) break;
      const uint8_t value = input[i++];
      script.Append(value, size_t{2} << (op - kFirstRunOp));
    }
  }
}

}  // namespace fuzz
