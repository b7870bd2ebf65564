// The settings file's reading on Windows for a path in UTF-16, for a
// program that keeps its paths in Unicode (kelvora-serve): the same rule as
// platform::ReadSettingsFile, whose path is in the ANSI code page.
#pragma once

#include <cstddef>

#include "settings.h"

namespace platform {

receipt::SettingsFileRead ReadSettingsFileWide(const wchar_t* path, char* area, std::size_t capacity);

}  // namespace platform
