#include "stop_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace sim {
namespace {

int pipe_fds[2] = {-1, -1};
volatile sig_atomic_t stop_number = 0;

extern "C" void OnStopSignal(int number) {
  stop_number = number;
  const int saved = errno;
  const char byte = 1;
  // A full pipe is readable already, so a failed write loses nothing.
  [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool InstallStopSignal(std::string& error) {
  if (pipe_fds[0] >= 0) return true;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe2: ") + strerror(errno);
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
    error = std::string("sigaction: ") + strerror(errno);
    return false;
  }
  // A log reader that went away must not kill the simulator.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int StopSignalFd() { return pipe_fds[0]; }

int StopSignalNumber() { return stop_number; }

}  // namespace sim
