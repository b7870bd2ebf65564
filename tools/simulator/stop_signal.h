// SIGINT and SIGTERM as a readable descriptor, so that the main loop and
// every wait in it end at once when one arrives.
#pragma once

#include <string>

namespace sim {

// Installs the handlers (once). Returns false with the reason in `error`.
bool InstallStopSignal(std::string& error);

// Readable once a stop signal has arrived; -1 before InstallStopSignal.
int StopSignalFd();

// The signal that asked to stop, 0 while none has.
int StopSignalNumber();

}  // namespace sim
