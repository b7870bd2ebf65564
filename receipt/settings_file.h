// The settings file's reading, once per platform (settings_file_posix.cpp,
// settings_file_win32.cpp), apart from the rest of the platform so that a
// program that carries the link library's code reads its own files by the
// same rule without the library's load step.
#pragma once

#include <cstddef>

#include "settings.h"

namespace platform {

// Reads the settings file at `path` (a receipt::SettingsFileReader).
receipt::SettingsFileRead ReadSettingsFile(const char* path, char* area, std::size_t capacity);

}  // namespace platform
