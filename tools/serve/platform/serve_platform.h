// What the service needs from the platform beyond sockets and the journal,
// once per platform (serve_platform_posix.cpp, serve_platform_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings.h"

namespace serve {

// The folder of the running program, ending in its path separator; empty
// when the platform cannot tell.
std::string ProgramFolder();

// The value of an environment variable; false when it is not set.
bool EnvironmentValue(const char* name, std::string& value);

// Standard output from now on takes the bytes written as they are: the
// Windows run-time's text mode writes each "\n" as "\r\n".
void StandardOutputBinary();

// Reads a file that the service reads at start (`path` in UTF-8) into `area`
// by the receipt library's rule for its settings file (a
// receipt::SettingsFileReader): a regular file only, never blocking, at most
// `capacity` bytes.
receipt::SettingsFileRead ReadFileAtStart(const std::string& path, char* area, std::size_t capacity);

// Who else may write a file that the service reads at start (`path` in
// UTF-8), said in a few words; empty when only the service's own account and
// the administrators may. What the service starts with (where it listens,
// whom it lets in, its token) is theirs alone to set: natively the file must
// be neither group- nor world-writable and belong to the service's user or
// root; on Windows it must belong to SYSTEM, the Administrators or the
// service's account, and its access list give write rights to no one else.
std::string OthersMayWrite(const std::string& path);

// A moment as the till's own clock shows it: its civil date and time in the
// zone the machine is set to, and that zone's offset from UTC then.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t offset_seconds = 0;  // east of UTC positive: +3600 for UTC+01:00
};
// `seconds` since 1970 (UTC) in the till's zone; false when the platform
// cannot tell.
bool LocalTimeAt(int64_t seconds, LocalTime& local);

}  // namespace serve
