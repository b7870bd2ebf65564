// How a fuzz input becomes what the printer sends: a script of single-byte
// reads for ScriptedPort. Every byte is a byte received, except after the
// escape byte 0xFE:
//   FE FE       the byte 0xFE itself
//   FE 00..7F   a read that delivers nothing (the read time-out)
//   FE 80..FD b the byte b, received (op - 0x7F) * 1024 times in a row
// A trailing FE is a time-out; an unfinished run is dropped. The runs let a
// short input reach the per-wait byte limit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fake_port.h"
#include "wire.h"

namespace fuzz {

inline constexpr uint8_t kEscape = 0xFE;
inline constexpr uint8_t kFirstRunOp = 0x80;
inline constexpr size_t kRunUnit = 1024;
// Past the per-wait limit nothing more can be read; a little beyond it keeps
// the "script plus one read" bound meaningful.
inline constexpr size_t kMaxScript = wire::kMaxBytesPerWait + kRunUnit;

inline std::vector<int> DecodeScript(const uint8_t* input, size_t size) {
  std::vector<int> script;
  size_t i = 0;
  while (i < size && script.size() < kMaxScript) {
    const uint8_t b = input[i++];
    if (b != kEscape) {
      script.push_back(b);
      continue;
    }
    if (i == size) {
      script.push_back(comm::ScriptedPort::kSilence);
      break;
    }
    const uint8_t op = input[i++];
    if (op == kEscape) {
      script.push_back(kEscape);
    } else if (op < kFirstRunOp) {
      script.push_back(comm::ScriptedPort::kSilence);
    } else {
      if (i == size) break;
      const uint8_t value = input[i++];
      size_t times = (op - kFirstRunOp + 1u) * kRunUnit;
      if (times > kMaxScript - script.size()) times = kMaxScript - script.size();
      script.insert(script.end(), times, value);
    }
  }
  return script;
}

}  // namespace fuzz
