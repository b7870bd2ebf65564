// The system calls of the POSIX serial backend, all made through one table
// so that a test can make any of them fail. The library links the system's
// own functions (serial_calls_posix.cpp); a test links a scripted table of
// the same name in their place.
#pragma once

#include <stddef.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

namespace linklib {

// Each entry takes and returns what the system call does and reports its
// error in errno; the variadic calls take the one argument the backend
// passes.
struct PosixCalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*fcntl)(int fd, int command, int argument);
  int (*flock)(int fd, int operation);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*tcgetattr)(int fd, termios* settings);
  int (*tcsetattr)(int fd, int when, const termios* settings);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* data, size_t count);
  int (*nanosleep)(const timespec* wanted, timespec* left);
};

extern const PosixCalls kPosixCalls;

}  // namespace linklib
