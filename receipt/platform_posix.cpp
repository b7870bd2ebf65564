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

using receipt::UnreadableSettingsFile;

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

// Why a file of this kind is not read as a settings file, or nullptr for a
// regular file.
const char* NotRegularReason(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

receipt::SettingsFileRead UnreadableFromErrno(int error) {
  if (error == EACCES || error == EPERM) return UnreadableSettingsFile("no right to read it");
  // The C library's own text: it allocates nothing, unlike strerror in
  // some locales.
  char why[sizeof receipt::SettingsFileRead::why];
  const char* text = strerror_r(error, why, sizeof why);
  return UnreadableSettingsFile(text);
}

// A read that a signal interrupted is simply made again.
ssize_t ReadRetrying(int fd, char* area, size_t size) {
  for (;;) {
    const ssize_t got = read(fd, area, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

receipt::SettingsFileRead ReadSettingsFile(const char* path, char* area, std::size_t capacity) {
  // Looked at before it is opened: opening a device can have effects of
  // its own, and reading a FIFO or /dev/zero would never end.
  struct stat info{};
  if (stat(path, &info) != 0) {
    const int error = errno;
    struct stat link{};
    const bool exists = lstat(path, &link) == 0;
    if (!exists && (error == ENOENT || error == ENOTDIR)) return {};
    if (exists && error == ENOENT) return UnreadableSettingsFile("it is a link to a file that does not exist");
    return UnreadableFromErrno(error);
  }
  if (const char* why = NotRegularReason(info.st_mode)) return UnreadableSettingsFile(why);
  const Descriptor file(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return UnreadableFromErrno(errno);
  // It may have been replaced since it was looked at.
  if (fstat(file.get(), &info) != 0) return UnreadableFromErrno(errno);
  if (const char* why = NotRegularReason(info.st_mode)) return UnreadableSettingsFile(why);
  receipt::SettingsFileRead read;
  read.state = receipt::SettingsFileRead::State::kRead;
  while (read.size < capacity) {
    const ssize_t got = ReadRetrying(file.get(), area + read.size, capacity - read.size);
    if (got < 0) return UnreadableFromErrno(errno);
    if (got == 0) break;
    read.size += static_cast<size_t>(got);
  }
  return read;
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
