// Files and descriptors: the owner of a descriptor, the reads and writes of
// a non-blocking one, with EINTR retried here and nowhere else, and the
// input files that the simulator reads whole.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace sim {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What read(2) returns, never failing with EINTR.
inline ssize_t ReadSome(int fd, void* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0 || errno != EINTR) return got;
  }
}

enum class ReadStatus { kData, kEmpty, kHungUp, kFailed };

// Reads what a non-blocking fd holds now; `count` is set for kData. kHungUp:
// end of file or EIO, the other side is gone.
inline ReadStatus ReadAvailable(int fd, uint8_t* buffer, size_t capacity, size_t& count) {
  const ssize_t got = ReadSome(fd, buffer, capacity);
  if (got > 0) count = static_cast<size_t>(got);
  if (got > 0) return ReadStatus::kData;
  if (got == 0 || errno == EIO) return ReadStatus::kHungUp;
  return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStatus::kEmpty : ReadStatus::kFailed;
}

// Writes what the fd takes now: the bytes taken, 0 when its queue is full,
// -1 on failure (errno says why).
inline long WriteSome(int fd, const uint8_t* data, size_t length) {
  for (;;) {
    const ssize_t put = ::write(fd, data, length);
    if (put >= 0) return put;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

// Reads the regular file at `path` (a fault script, a record file), at most
// `limit` bytes, into `text` without a leading UTF-8 byte order mark. Only a
// regular file: a device or a pipe named by mistake must not keep the
// simulator from starting. Returns false, with "PATH: reason" in `error`,
// when it cannot.
bool ReadInputFile(const std::string& path, size_t limit, std::string& text, std::string& error);

}  // namespace sim
