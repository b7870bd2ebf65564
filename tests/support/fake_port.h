// A scripted Port for tests and fuzzers: replays what the printer sends,
// records what was written and the pauses taken, and can stall writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "port.h"

namespace linklib {

class ScriptedPort final : public Port {
 public:
  // A read step: a byte value 0..255, or kSilence for a read that delivers
  // nothing. Once the script runs out, every read is silent.
  static constexpr int kSilence = -1;

  // `times` reads in a row that each give `step`.
  struct ReadRun {
    int step;
    uint32_t times;
  };

  explicit ScriptedPort(const std::vector<int>& reads = {}, std::vector<uint32_t> write_passes = {})
      : write_passes_(std::move(write_passes)) {
    for (int step : reads) {
      if (!runs_.empty() && runs_.back().step == step) {
        ++runs_.back().times;
      } else {
        runs_.push_back({step, 1});
      }
    }
  }

  // The reads given as runs: a script as long as the per-wait byte limit
  // then takes the memory of its runs, not of its bytes.
  static ScriptedPort FromRuns(std::vector<ReadRun> runs) {
    ScriptedPort port;
    port.runs_ = std::move(runs);
    return port;
  }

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
    // The current run in two members, so that a read is a count down: a wait
    // of 65536 reads stays cheap under the sanitizers.
    while (left_ == 0) {
      if (next_run_ == runs_.size()) return false;
      step_ = runs_[next_run_].step;
      left_ = runs_[next_run_++].times;
    }
    --left_;
    if (step_ == kSilence) return false;
    byte = static_cast<uint8_t>(step_);
    return true;
  }

  void Sleep(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }

  // What the line holds now: the reads up to the next silent one, which
  // ends the discarding as a read that finds nothing does.
  void Discard() override {
    ++discards;
    uint8_t byte = 0;
    while (ReadByte(byte)) ++discarded;
    reads_after_discard = read_calls;
  }

  std::vector<uint8_t> written;
  std::vector<uint32_t> sleeps;
  uint32_t read_calls = 0;  // a discard's included
  uint32_t discards = 0, discarded = 0;
  uint32_t reads_after_discard = 0;  // read_calls when the last discard ended
  uint32_t write_passes_taken() const { return write_pass_; }

 private:
  std::vector<ReadRun> runs_;
  std::vector<uint32_t> write_passes_;
  size_t next_run_ = 0;  // the run after the current one
  int step_ = kSilence;   // the current run's step
  uint32_t left_ = 0;     // reads left in the current run
  uint32_t write_pass_ = 0;
};

}  // namespace linklib
