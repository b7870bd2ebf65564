// What the service needs from the platform beyond sockets and the journal's
// file, once per platform (serve_platform_posix.cpp,
// serve_platform_win32.cpp).
#pragma once

#include <string>

namespace serve {

// The folder of the running program, ending in its path separator; empty
// when the platform cannot tell.
std::string ProgramFolder();

// Today's local date, "2026-12-23": the name of the day's journal file.
std::string LocalDate();

// The value of an environment variable; false when it is not set.
bool EnvironmentValue(const char* name, std::string& value);

}  // namespace serve
