#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings_file.h"

namespace {

using receipt::UnreadableSettingsFile;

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

}  // namespace

namespace platform {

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

}  // namespace platform
