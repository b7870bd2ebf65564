// What the receipt library needs from the platform, implemented once per
// platform (platform_posix.cpp, platform_win32.cpp). Each implementation also
// settles the decimal separator while the library loads. Nothing here takes
// memory from the heap.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "settings.h"
#include "settings_file.h"
#include "trace.h"

namespace platform {

// The folder of the library module, ending in its path separator, in static
// storage; nullopt when the platform cannot tell.
std::optional<std::string_view> ModuleFolder();

// The value of an environment variable, placed in `area` (`capacity` bytes)
// where the platform needs room for it; nullopt when it is not set. The
// value is valid until the environment or `area` changes.
std::optional<std::string_view> EnvironmentVariable(const char* name, char* area, std::size_t capacity);

// Writes `length` bytes of one line, ending in "\n", to standard error.
void WriteStandardError(const char* line, std::size_t length);

// The platform's append-only files for the command trace.
const receipt::TraceFileFunctions& TraceFiles() noexcept;

// The local time now, to the millisecond, for the command trace.
receipt::LocalTime LocalTimeNow() noexcept;

}  // namespace platform
