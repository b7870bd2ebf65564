#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "decimal_separator.h"
#include "locale_separator.h"
#include "platform.h"
#include "text_area.h"

namespace {

// Any object of this module serves to find the module's file.
const char module_anchor = 0;

// The module's folder with its trailing '/', or empty when it cannot be
// found. The loader keeps the path as the host named it, so a relative one
// is resolved now, before the host can change its working folder.
char module_folder[PATH_MAX] = {};

__attribute__((constructor)) void SettleModuleFolderAtLoad() {
  Dl_info info{};
  if (dladdr(&module_anchor, &info) == 0 || info.dli_fname == nullptr) return;
  char resolved[PATH_MAX];
  const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return;
  const auto length = static_cast<size_t>(slash - path) + 1;
  if (length >= sizeof module_folder) return;
  memcpy(module_folder, path, length);
  module_folder[length] = '\0';
}

__attribute__((constructor)) void SettleDecimalSeparatorAtLoad() {
  receipt::SettleDecimalSeparator(receipt::PlatformDecimalSeparator());
}

// The time zone is read now: the trace's first localtime_r would otherwise
// read it, and take memory for it, inside a receipt call.
__attribute__((constructor)) void SettleTimeZoneAtLoad() { tzset(); }

intptr_t OpenTraceFile(const char* path) noexcept {
  // A FIFO without a reader, or a device, would block the receipt or take
  // its bytes: only a regular file is written, and none is opened that is
  // known to be something else.
  struct stat info{};
  if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return -1;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool AppendTraceFile(intptr_t file, const char* data, size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(file), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void CloseTraceFile(intptr_t file) noexcept { close(static_cast<int>(file)); }

constexpr receipt::TraceFileFunctions kTraceFiles = {&OpenTraceFile, &AppendTraceFile, &CloseTraceFile, "\n"};

}  // namespace

namespace platform {

std::optional<std::string_view> ModuleFolder() {
  if (module_folder[0] == '\0') return std::nullopt;
  return std::string_view(module_folder);
}

std::optional<std::string_view> EnvironmentVariable(const char* name, char*, std::size_t) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

void WriteStandardError(const char* line, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, line, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line += written;
    length -= static_cast<std::size_t>(written);
  }
}

const receipt::TraceFileFunctions& TraceFiles() noexcept { return kTraceFiles; }

receipt::LocalTime LocalTimeNow() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace platform
