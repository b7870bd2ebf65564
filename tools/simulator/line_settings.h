// The client's line settings as the pty shows them, and whether a real
// printer would understand a client that uses them.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace sim {

// The Linux pty driver forces 8 data bits and no parity, whatever the client
// asks.
struct LineSettings {
  uint32_t baud = 0;  // 0 when the speed is none of the usual ones
  int csize = 8;
  bool cstopb = false;
  bool parenb = false;
  bool ixon = false;
  bool ixoff = false;
  bool crtscts = false;
  // No byte translated, echoed, held for a line or taken as a signal: a
  // client that is not raw changes what the printer receives (SEQ 10 or 13,
  // a reply's ETX, status bytes above 0x7F).
  bool raw = true;
  int vmin = 0;
  int vtime = 0;

  bool operator==(const LineSettings&) const = default;
};

LineSettings LineSettingsOf(const termios& settings);

// For the human log: "9600 8N1 VMIN 0 VTIME 5", with what a real printer
// would make of settings that differ from its own.
std::string ShowLineSettings(const LineSettings& line);

}  // namespace sim
