// The system's own calls behind the POSIX backend's table.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "serial_calls_posix.h"

namespace linklib {

// Forwards each entry straight to the global system function, leaving its result and errno
// untouched for the caller's EINTR checks. Entries match the fields of PosixCalls by position, so
// both must change together. The lambdas capture nothing and so convert to plain function
// pointers, which lets constinit demand a table ready before any constructor runs. The open entry
// passes no mode, so its flags must not include O_CREAT.
constinit const PosixCalls kPosixCalls = {
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd) { return ::close(fd); },
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    [](int fd, termios* settings) { return ::tcgetattr(fd, settings); },
    [](int fd, int when, const termios* settings) { return ::tcsetattr(fd, when, settings); },
    [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); },
    [](int fd, const void* data, size_t count) { return ::write(fd, data, count); },
    [](const timespec* wanted, timespec* left) { return ::nanosleep(wanted, left); },
};

}  // namespace linklib
