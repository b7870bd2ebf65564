// The command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "printer.h"

namespace sim {

struct Options {
  // Answer as the simulated printer, answer from a recording, or pass the
  // bytes on to a real printer.
  enum class Mode { kSimulate, kReplay, kProxy };

  Mode mode = Mode::kSimulate;
  int com = 1;                 // only for the Wine command shown
  std::string log_path;        // empty: standard error
  std::string json_log_path;   // empty: none
  std::string roll_path;       // --journal; empty: the paper roll goes to the human log
  std::string roll_json_path;  // --journal-json; empty: none
  std::string record_path;     // empty: none
  std::string replay_path;     // kReplay: the recording to answer from
  std::string proxy_device;    // kProxy: the printer's serial device
  std::vector<FaultRule> faults;
  uint32_t seed = 1;
  bool slow = false;
  uint32_t gap_ms = 200;
  StatusBytes status = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
  bool help = false;
  bool version = false;
};

// Parses argv. Returns nothing, with a message in `error`, for a bad option.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

// The --help text.
const char* HelpText();

}  // namespace sim
