/*
 * Answers questions about the machine through POSIX calls: where the program lies, what the
 * environment holds, who may write a file, what the local clock shows. The functions keep no state
 * of their own and call one another nowhere. Failure comes back as an empty string or false, but
 * from the ownership check as a non-empty reason.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/serve_platform.h"
#include "settings_file.h"

namespace serve {

std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error and adds no terminator, so a full buffer counts as
  // failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.rfind('/') + 1);
}

bool EnvironmentValue(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  value = found;
  return true;
}

void StandardOutputBinary() {}

receipt::SettingsFileRead ReadFileAtStart(const std::string& path, char* area, std::size_t capacity) {
  return platform::ReadSettingsFile(path.c_str(), area, capacity);
}

std::string OthersMayWrite(const std::string& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return std::string("its owner and mode cannot be read: ") + std::strerror(errno);
  char mode[16];
  // The mask drops the file type bits: 0100664 is shown as 0664.
  std::snprintf(mode, sizeof mode, " (mode %04o)", static_cast<unsigned>(info.st_mode & 07777));
  if ((info.st_mode & S_IWOTH) != 0) return std::string("anyone may write it") + mode;
  if ((info.st_mode & S_IWGRP) != 0) return std::string("its group may write it") + mode;
  if (info.st_uid != 0 && info.st_uid != geteuid()) {
    return "it belongs to user " + std::to_string(info.st_uid) + ", neither the service's user nor root";
  }
  return {};
}

bool LocalTimeAt(int64_t seconds, LocalTime& local) {
  const auto moment = static_cast<time_t>(seconds);
  // Where time_t is narrower than 64 bits, a moment that does not survive the round trip is
  // refused.
  if (static_cast<int64_t>(moment) != seconds) return false;
  // tzset is what reads TZ; localtime_r alone need not.
  tzset();
  struct tm civil{};
  if (localtime_r(&moment, &civil) == nullptr) return false;
  local = {civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday, civil.tm_hour, civil.tm_min, civil.tm_sec,
           static_cast<int32_t>(civil.tm_gmtoff)};
  return true;
}

}  // namespace serve
