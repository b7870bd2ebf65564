/*
 * Finds the program's folder, environment values and files at start by POSIX means.
 */
#include <unistd.h>

#include <cstdlib>

#include "serve_platform.h"
#include "settings_file.h"

namespace serve {

std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error, so a result that fills the buffer counts as
  // unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.rfind('/') + 1);
}

bool EnvironmentValue(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  // A variable set to nothing still counts as set.
  value = found;
  return true;
}

void StandardOutputBinary() {}

receipt::SettingsFileRead ReadFileAtStart(const std::string& path, char* area, std::size_t capacity) {
  return platform::ReadSettingsFile(path.c_str(), area, capacity);
}

}  // namespace serve
