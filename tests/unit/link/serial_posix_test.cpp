// The link library's exports over the POSIX backend with a scripted table of
// system calls: each call of InitComm's opening fails in turn, and every way
// out must leave the device as it found it, so that the next open succeeds;
// WriteCommand's reads, writes and pauses are interrupted by signals or fail;
// Port::Discard drops what waits, without blocking, and leaves the port as
// it was.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "serial.h"
#include "serial_calls_posix.h"
#include "tamblin.h"

namespace {

// One terminal device and the descriptors open on it, as the backend sees
// them through its calls. The exclusive flag belongs to the device and
// outlives a close, as on a pseudo-terminal; the lock goes with the
// descriptor that took it.
struct FakeDevice {
  int next_fd = 7;
  std::set<int> open_fds;
  bool exclusive = false;
  int locked_by = -1;
  int status_flags = 0;
  int lines_cleared = 0;
  termios settings{};
  std::string opened_path;
  std::string standard_error;
  // Each call by its label ("ioctl TIOCEXCL"), in order.
  std::vector<std::string> calls;
  std::map<std::string, int> seen;
  // (label, occurrence from 1) of the calls that fail, with their errno.
  std::map<std::pair<std::string, int>, int> failing;
  // What the printer sends, for the reads; a read past it times out.
  std::vector<uint8_t> input;
  size_t input_read = 0;
  int blocking_reads = 0;  // reads made while O_NONBLOCK was off
  std::vector<uint8_t> output;
  std::vector<timespec> sleeps;  // as each nanosleep was asked
  // Calls on a descriptor that is not open.
  int misuse = 0;
};

FakeDevice* device = nullptr;

bool Fails(const std::string& label) {
  device->calls.push_back(label);
  const int occurrence = ++device->seen[label];
  const auto failing = device->failing.find({label, occurrence});
  if (failing == device->failing.end()) return false;
  errno = failing->second;
  return true;
}

bool IsOpen(int fd) {
  if (device->open_fds.count(fd) != 0) return true;
  ++device->misuse;
  errno = EBADF;
  return false;
}

int NewFd(int lowest) {
  int fd = lowest > device->next_fd ? lowest : device->next_fd;
  while (device->open_fds.count(fd) != 0) ++fd;
  device->next_fd = fd + 1;
  device->open_fds.insert(fd);
  return fd;
}

std::string Label(const char* call, unsigned long request) {
  switch (request) {
    case TIOCEXCL: return std::string(call) + " TIOCEXCL";
    case TIOCNXCL: return std::string(call) + " TIOCNXCL";
    case TIOCMBIC: return std::string(call) + " TIOCMBIC";
    case F_DUPFD_CLOEXEC: return std::string(call) + " F_DUPFD_CLOEXEC";
    case F_GETFL: return std::string(call) + " F_GETFL";
    case F_SETFL: return std::string(call) + " F_SETFL";
    default: return std::string(call) + " " + std::to_string(request);
  }
}

}  // namespace

namespace linklib {

const PosixCalls kPosixCalls = {
    [](const char* path, int flags) {
      device->opened_path = path;
      if (Fails("open")) return -1;
      if (device->exclusive) {  // another opener's claim, or one left behind
        errno = EBUSY;
        return -1;
      }
      device->status_flags = flags & (O_NONBLOCK | O_ACCMODE);
      return NewFd(0);
    },
    [](int fd) {
      const bool failed = Fails("close");
      if (!IsOpen(fd)) return -1;
      // Linux releases the descriptor even when close reports an error.
      device->open_fds.erase(fd);
      if (device->locked_by == fd) device->locked_by = -1;
      return failed ? -1 : 0;
    },
    [](int fd, int command, int argument) {
      if (Fails(Label("fcntl", static_cast<unsigned long>(command))) || !IsOpen(fd)) return -1;
      switch (command) {
        case F_DUPFD_CLOEXEC: return NewFd(argument);
        case F_GETFL: return device->status_flags;
        case F_SETFL: device->status_flags = argument; return 0;
        default: errno = EINVAL; return -1;
      }
    },
    [](int fd, int operation) {
      if (Fails("flock") || !IsOpen(fd)) return -1;
      if (operation != (LOCK_EX | LOCK_NB) || (device->locked_by != -1 && device->locked_by != fd)) {
        errno = EWOULDBLOCK;
        return -1;
      }
      device->locked_by = fd;
      return 0;
    },
    [](int fd, unsigned long request, void* argument) {
      if (Fails(Label("ioctl", request)) || !IsOpen(fd)) return -1;
      if (request == TIOCEXCL) device->exclusive = true;
      if (request == TIOCNXCL) device->exclusive = false;
      if (request == TIOCMBIC) device->lines_cleared |= *static_cast<int*>(argument);
      return 0;
    },
    [](int fd, termios* settings) {
      if (Fails("tcgetattr") || !IsOpen(fd)) return -1;
      *settings = device->settings;
      return 0;
    },
    [](int fd, int, const termios* settings) {
      if (Fails("tcsetattr") || !IsOpen(fd)) return -1;
      device->settings = *settings;
      return 0;
    },
    [](int fd, void* buffer, size_t count) -> ssize_t {
      if (Fails("read") || !IsOpen(fd)) return -1;
      if ((device->status_flags & O_NONBLOCK) == 0) ++device->blocking_reads;
      if (count == 0 || device->input_read == device->input.size()) return 0;  // VTIME passed
      *static_cast<uint8_t*>(buffer) = device->input[device->input_read++];
      return 1;
    },
    [](int fd, const void* data, size_t count) -> ssize_t {
      if (fd == 2) {
        device->standard_error.append(static_cast<const char*>(data), count);
        return static_cast<ssize_t>(count);
      }
      if (Fails("write") || !IsOpen(fd)) return -1;
      const auto* bytes = static_cast<const uint8_t*>(data);
      device->output.insert(device->output.end(), bytes, bytes + count);
      return static_cast<ssize_t>(count);
    },
    [](const timespec* wanted, timespec* left) {
      device->sleeps.push_back(*wanted);
      if (!Fails("nanosleep")) return 0;
      // Woken half-way by a signal.
      left->tv_sec = wanted->tv_sec / 2;
      left->tv_nsec = wanted->tv_nsec / 2;
      return -1;
    },
};

}  // namespace linklib

namespace {

constexpr char kCom3Failure[] = "Nemozam da go inicijaliziram COM3 portot!\n";

// A port left as an earlier program had it: canonical, echoing, 38400 baud,
// 7 data bits, even parity, XON/XOFF, VMIN 1.
termios CookedTerminal() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS7 | PARENB | CREAD | HUPCL;
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

class SerialPosix : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TAMBLIN_COM1", "TAMBLIN_COM3"}) unsetenv(name);
    fake_.settings = CookedTerminal();
    device = &fake_;
  }
  void TearDown() override { device = nullptr; }

  // Nothing of an InitComm is left on the device: no descriptor, no lock,
  // no exclusive claim.
  void ExpectReleased(const std::string& after) {
    EXPECT_EQ(fake_.open_fds, std::set<int>{}) << after;
    EXPECT_EQ(fake_.locked_by, -1) << after;
    EXPECT_FALSE(fake_.exclusive) << after;
    EXPECT_EQ(fake_.misuse, 0) << after;
  }

  FakeDevice fake_;
};

// Every call of an opening that succeeds, in its order, and whether InitComm
// still gives a handle when that call fails.
struct Step {
  const char* call;
  bool still_opens;
};
constexpr Step kOpeningSteps[] = {
    {"open", false},
    {"flock", false},
    {"ioctl TIOCEXCL", false},
    {"tcgetattr", false},
    // A driver that refuses the line settings: the port keeps its own, with
    // the read time-out set by a second tcsetattr.
    {"tcsetattr", true},
    // A device without modem lines, such as a pseudo-terminal.
    {"ioctl TIOCMBIC", true},
    {"fcntl F_GETFL", false},
    {"fcntl F_SETFL", false},
};

TEST_F(SerialPosix, AnOpeningMakesExactlyTheCallsOfTheStepTable) {
  std::vector<std::string> expected;
  for (const Step& step : kOpeningSteps) expected.push_back(step.call);

  const int32_t handle = InitComm(3);
  EXPECT_GE(handle, 3);
  EXPECT_EQ(fake_.calls, expected);
  EXPECT_EQ(fake_.opened_path, "/dev/ttyS2");
  EXPECT_TRUE(fake_.exclusive);
  EXPECT_EQ(fake_.locked_by, handle);
  EXPECT_EQ(fake_.status_flags & O_NONBLOCK, 0) << "reads and writes must block";
  EXPECT_EQ(fake_.lines_cleared, TIOCM_DTR | TIOCM_RTS);
  EXPECT_EQ(fake_.standard_error, "");

  EXPECT_EQ(CloseComm(handle), 1);
  ExpectReleased("after CloseComm");
}

struct Failure {
  const char* name;
  std::vector<std::pair<std::string, int>> failing;  // (call, occurrence)
  int first_fd;                                      // what open gives
  bool still_opens;
};

std::vector<Failure> FailureCases() {
  std::vector<Failure> cases;
  for (const Step& step : kOpeningSteps) cases.push_back({step.call, {{step.call, 1}}, 7, step.still_opens});
  cases.push_back({"tcsetattr of the settings and of the time-out alone", {{"tcsetattr", 1}, {"tcsetattr", 2}}, 7,
                   false});
  // A host that closed its standard input: the port must not become handle 0.
  cases.push_back({"open gives descriptor 0", {}, 0, true});
  cases.push_back({"open gives descriptor 0 and it cannot be moved", {{"fcntl F_DUPFD_CLOEXEC", 1}}, 0, false});
  return cases;
}

TEST_F(SerialPosix, EveryFailingCallOfTheOpeningReleasesThePort) {
  for (const Failure& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    fake_ = FakeDevice{};
    fake_.settings = CookedTerminal();
    fake_.next_fd = c.first_fd;
    for (const auto& failing : c.failing) fake_.failing[failing] = EIO;

    const int32_t handle = InitComm(3);
    if (c.still_opens) {
      EXPECT_GE(handle, 3);
      EXPECT_EQ(fake_.standard_error, "");
      EXPECT_EQ(fake_.open_fds, std::set<int>{handle});
      EXPECT_EQ(CloseComm(handle), 1);
      ExpectReleased("after CloseComm");
      continue;
    }
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(fake_.standard_error, kCom3Failure);
    ExpectReleased("after the failed InitComm");

    // Nothing left behind keeps the next opener out.
    fake_.failing.clear();
    fake_.standard_error.clear();
    const int32_t next = InitComm(3);
    EXPECT_GE(next, 3) << "the next InitComm";
    EXPECT_EQ(fake_.standard_error, "");
    EXPECT_EQ(CloseComm(next), 1);
    ExpectReleased("after the next CloseComm");
  }
}

TEST_F(SerialPosix, ADeviceHeldByAnotherOpenerGivesTheMessage) {
  fake_.exclusive = true;
  EXPECT_EQ(InitComm(3), 0);
  EXPECT_EQ(fake_.standard_error, kCom3Failure);
  EXPECT_EQ(fake_.open_fds, std::set<int>{});
}

TEST_F(SerialPosix, ASecondInitCommOfAnOpenPortFailsAndLeavesTheFirstOpen) {
  const int32_t first = InitComm(3);
  ASSERT_GE(first, 3);
  EXPECT_EQ(InitComm(3), 0);
  EXPECT_EQ(fake_.standard_error, kCom3Failure);
  EXPECT_EQ(fake_.open_fds, std::set<int>{first});
  EXPECT_TRUE(fake_.exclusive);
  EXPECT_EQ(CloseComm(first), 1);
  ExpectReleased("after CloseComm");
}

TEST_F(SerialPosix, RefusedLineSettingsKeepThePortsOwnWithTheReadTimeout) {
  const termios before = CookedTerminal();
  fake_.failing[{"tcsetattr", 1}] = EIO;
  const int32_t handle = InitComm(3);
  ASSERT_GE(handle, 3);
  const termios& after = fake_.settings;
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B38400));
  EXPECT_EQ(after.c_cc[VMIN], 0);
  EXPECT_EQ(after.c_cc[VTIME], 5) << "500 ms in tenths";
  EXPECT_EQ(CloseComm(handle), 1);
}

TEST_F(SerialPosix, TheLineSettingsOfAnOpenedPort) {
  const int32_t handle = InitComm(3);
  ASSERT_GE(handle, 3);
  const termios& t = fake_.settings;
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS | CREAD | CLOCAL),
            static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | BRKINT | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 5);
  EXPECT_EQ(CloseComm(handle), 1);
}

TEST_F(SerialPosix, ThePortNumberNamesTheDeviceAndTheMessage) {
  struct Case {
    int32_t port;
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {0, "/dev/ttyS0", "Nemozam da go inicijaliziram COM1 portot!\n"},
      {256, "/dev/ttyS0", "Nemozam da go inicijaliziram COM1 portot!\n"},
      {259, "/dev/ttyS2", kCom3Failure},
      {255, "/dev/ttyS254", "Nemozam da go inicijaliziram COM255 portot!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    fake_.standard_error.clear();
    fake_.failing = {{{"open", fake_.seen["open"] + 1}, ENOENT}};
    EXPECT_EQ(InitComm(c.port), 0);
    EXPECT_EQ(fake_.opened_path, c.path);
    EXPECT_EQ(fake_.standard_error, c.message);
  }
}

TEST_F(SerialPosix, CloseCommOfHandle0TouchesNothing) {
  EXPECT_EQ(CloseComm(0), 0);
  EXPECT_EQ(fake_.calls, std::vector<std::string>{});
}

TEST_F(SerialPosix, CloseCommReportsAFailingClose) {
  const int32_t handle = InitComm(3);
  ASSERT_GE(handle, 3);
  fake_.failing[{"close", 1}] = EIO;
  EXPECT_EQ(CloseComm(handle), 0);
  ExpectReleased("after the failed close");
}

// The request frame of "8" with SEQ 0x25, and a reply to it.
const std::vector<uint8_t> kCloseFrame = {0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03};
const std::vector<uint8_t> kReplyTo8 = {0x01, 0x2B, 0x25, 0x38, 0x31, 0x32, 0x04, 0x80, 0x81, 0x82,
                                        0x83, 0x84, 0x85, 0x05, 0x30, 0x30, 0x30, 0x30, 0x03};
constexpr uint8_t kSyn = 0x16;

TEST_F(SerialPosix, WriteCommandRidesOutSignalsAndStopsAtAFailingCall) {
  struct Case {
    const char* name;
    std::map<std::pair<std::string, int>, int> failing;
    int32_t result;
    size_t frames_written;
  };
  const Case cases[] = {
      {"nothing fails", {}, 0, 1},
      {"a signal during the write", {{{"write", 1}, EINTR}}, 0, 1},
      {"a signal during the first read", {{{"read", 1}, EINTR}}, 0, 1},
      {"a signal during a read within the reply", {{{"read", 5}, EINTR}}, 0, 1},
      {"a signal during the pause for SYN", {{{"nanosleep", 1}, EINTR}}, 0, 1},
      {"the write fails", {{{"write", 1}, EIO}}, -1, 0},
      {"the first read fails", {{{"read", 1}, EIO}}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = FakeDevice{};
    const int32_t handle = InitComm(3);
    ASSERT_GE(handle, 3);
    fake_.failing.clear();
    fake_.seen.clear();
    for (const auto& [call, error] : c.failing) fake_.failing[call] = error;
    fake_.input = {kSyn};
    fake_.input.insert(fake_.input.end(), kReplyTo8.begin(), kReplyTo8.end());

    char data[256] = {};
    char status[8] = {};
    EXPECT_EQ(WriteCommand(handle, 0x25, "8", data, status), c.result);
    std::vector<uint8_t> expected_output;
    for (size_t i = 0; i < c.frames_written; ++i) {
      expected_output.insert(expected_output.end(), kCloseFrame.begin(), kCloseFrame.end());
    }
    EXPECT_EQ(fake_.output, expected_output);
    if (c.result == 0) {
      EXPECT_STREQ(data, "12");
      EXPECT_STREQ(status, "\x80\x81\x82\x83\x84\x85");
    }
    EXPECT_EQ(CloseComm(handle), 1);
    ExpectReleased("after CloseComm");
  }
}

TEST_F(SerialPosix, APauseWokenByASignalSleepsOnlyWhatIsLeft) {
  const int32_t handle = InitComm(3);
  ASSERT_GE(handle, 3);
  fake_.failing[{"nanosleep", 1}] = EINTR;
  fake_.input = {kSyn};
  fake_.input.insert(fake_.input.end(), kReplyTo8.begin(), kReplyTo8.end());
  EXPECT_EQ(WriteCommand(handle, 0x25, "8", nullptr, nullptr), 0);
  ASSERT_EQ(fake_.sleeps.size(), 2u);
  EXPECT_EQ(fake_.sleeps[0].tv_sec, 0);
  EXPECT_EQ(fake_.sleeps[0].tv_nsec, 60000000L) << "60 ms for one SYN";
  EXPECT_EQ(fake_.sleeps[1].tv_sec, 0);
  EXPECT_EQ(fake_.sleeps[1].tv_nsec, 30000000L) << "the half that the signal left";
  EXPECT_EQ(CloseComm(handle), 1);
}

TEST_F(SerialPosix, DiscardDropsWhatWaitsWithoutBlockingAndRestoresTheFlags) {
  struct Case {
    const char* name;
    std::map<std::pair<std::string, int>, int> failing;
    size_t dropped;  // of the three bytes waiting
  };
  const Case cases[] = {
      {"nothing fails", {}, 3},
      {"a signal during a read", {{{"read", 2}, EINTR}}, 3},
      {"a read fails", {{{"read", 2}, EIO}}, 1},
      {"the flags cannot be read", {{{"fcntl F_GETFL", 1}, EIO}}, 0},
      {"the flags cannot be set", {{{"fcntl F_SETFL", 1}, EIO}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = FakeDevice{};
    const int32_t handle = InitComm(3);
    ASSERT_GE(handle, 3);
    const int flags = fake_.status_flags;
    ASSERT_EQ(flags & O_NONBLOCK, 0);
    fake_.failing.clear();
    fake_.seen.clear();
    for (const auto& [call, error] : c.failing) fake_.failing[call] = error;
    fake_.input = {0x01, 0x2B, 0x25};
    fake_.blocking_reads = 0;

    linklib::SerialPort port(handle);
    port.Discard();
    EXPECT_EQ(fake_.input_read, c.dropped);
    EXPECT_EQ(fake_.blocking_reads, 0) << "a discard must not wait for the read time-out";
    EXPECT_EQ(fake_.status_flags, flags) << "reads and writes must block again";
    EXPECT_EQ(fake_.output, std::vector<uint8_t>{});
    EXPECT_EQ(CloseComm(handle), 1);
    ExpectReleased("after CloseComm");
  }
}

}  // namespace
