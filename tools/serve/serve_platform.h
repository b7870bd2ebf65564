// What the service needs from the platform beyond sockets and the journal,
// once per platform (serve_platform_posix.cpp, serve_platform_win32.cpp).
#pragma once

#include <string>

namespace serve {

// The folder of the running program, ending in its path separator; empty
// when the platform cannot tell.
std::string ProgramFolder();

// The value of an environment variable; false when it is not set.
bool EnvironmentValue(const char* name, std::string& value);

}  // namespace serve
