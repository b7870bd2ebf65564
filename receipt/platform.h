// What the receipt library needs from the platform, implemented once per
// platform (platform_posix.cpp, platform_win32.cpp). Each implementation also
// settles the decimal separator while the library loads.
#pragma once

#include <optional>
#include <string>

#include "settings.h"
#include "trace.h"

namespace platform {

// The folder of the library module, ending in its path separator; nullopt
// when the platform cannot tell.
std::optional<std::string> ModuleFolder();

// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// Whether an environment variable is set; allocates nothing.
bool IsEnvironmentVariableSet(const char* name) noexcept;

// Reads the settings file at `path` (a receipt::SettingsFileReader).
receipt::SettingsFileRead ReadSettingsFile(const char* path, char* area, std::size_t capacity);

// The platform's append-only files for the command trace.
const receipt::TraceFileFunctions& TraceFiles() noexcept;

// The local time now, to the millisecond, for the command trace.
receipt::LocalTime LocalTimeNow() noexcept;

// Leave the failed call of export `function` the way the host expects a
// failure: never returns to the caller.
[[noreturn]] void RaiseOutOfMemory(const char* function);
[[noreturn]] void RaiseInternalFailure(const char* function);

}  // namespace platform
