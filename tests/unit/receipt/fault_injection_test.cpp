// The fault-injection build of the receipt library, with the link library's
// three functions defined here (they take precedence over the real ones at
// load time) so that every call is logged to a file that survives the
// aborted child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kelvora.h"
#include "file_text.h"

namespace {

std::string log_path;
int32_t write_result = 0;

void Log(const std::string& line) {
  const int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  const ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

std::string Hex(const char* text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (; *text != '\0'; ++text) {
    const auto byte = static_cast<unsigned char>(*text);
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

}  // namespace

extern "C" int32_t InitComm(int32_t Port) {
  Log("InitComm " + std::to_string(Port));
  return 7;
}

extern "C" int32_t WriteCommand(int32_t handle, int32_t SequenceNumber, const char* command, char*, char*) {
  Log("WriteCommand " + std::to_string(handle) + " " + std::to_string(SequenceNumber) + " " + Hex(command));
  return write_result;
}

extern "C" int32_t CloseComm(int32_t handle) {
  Log("CloseComm " + std::to_string(handle));
  return 1;
}

namespace {

using file_text::Lines;
using file_text::ReadFile;

struct ChildOutcome {
  int status;
  std::string stderr_text;
  std::vector<std::string> calls;
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-faults-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    log_path = folder_ + "/calls.log";
    // The caller's own settings would change the expected commands.
    unsetenv("KELVORA_OPERATOR_PASSWORD");
    unsetenv("KELVORA_TRACE_FILE");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs `body` in a child process, which dies with the library's abort.
  ChildOutcome RunInChild(const std::function<void()>& body) {
    const std::string stderr_path = folder_ + "/stderr.log";
    std::filesystem::remove(log_path);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(100);
      body();
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return {status, ReadFile(stderr_path), Lines(ReadFile(log_path))};
  }

  std::string folder_;
};

const char* const kTexts[] = {"Tea", "\xD7\xE0\xBC"};
const char* const kTexts2[] = {"green", nullptr};
const int32_t kTaxGroups[] = {0x42, 0x41};
const int64_t kQuantities[] = {20000, 10000};
const int64_t kPrices[] = {15000, 1234567};
const int64_t kDiscounts[] = {0, 500};

void CallRegular() {
  Redovna_smetka(1, 200000, 0, 1, kTexts, 1, kTexts2, 1, kTaxGroups, 1, kQuantities, 1, kPrices, 1, kDiscounts, 1);
}

void CallStorno() { Storno_smetka(1, 1, kTexts, 1, kTexts2, 1, kTaxGroups, 1, kQuantities, 1, kPrices, 1, kDiscounts, 1); }

// Whichever allocation of a receipt call fails, the call leaves with the
// out-of-memory report, never with part of a receipt on the printer and
// never with the port left open; once no allocation fails the receipt goes
// out whole.
TEST_F(FaultInjectionTest, EveryAllocationFailureLeavesCleanly) {
  const struct {
    const char* function;
    void (*call)();
    std::vector<std::string> whole;
  } cases[] = {
      {"Redovna_smetka", CallRegular,
       {"InitComm 1", "WriteCommand 7 45 30312C343832362C31", "WriteCommand 7 46 3154656109677265656E42312E352A32",
        "WriteCommand 7 47 31D7E0BC09413132332E343536372A312C2D302E3035",
        "WriteCommand 7 36 35CFEBE0F2E8EB2009503230", "WriteCommand 7 37 38", "CloseComm 7"}},
      {"Storno_smetka", CallStorno,
       {"InitComm 1", "WriteCommand 7 45 55312C343832362C31", "WriteCommand 7 46 3154656109677265656E42312E352A32",
        "WriteCommand 7 47 31D7E0BC09413132332E343536372A312C2D302E3035",
        "WriteCommand 7 48 35C2F0E0F2E5EDEE09", "WriteCommand 7 49 56", "CloseComm 7"}},
  };
  constexpr int kMostAllocations = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    int failed = 0;
    bool completed = false;
    for (int k = 1; k <= kMostAllocations && !completed; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
      const ChildOutcome outcome = RunInChild([&] {
        setenv("KELVORA_FAIL_ALLOC_AT", std::to_string(k).c_str(), 1);
        c.call();
      });
      if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) {
        EXPECT_EQ(outcome.calls, c.whole);
        EXPECT_EQ(outcome.stderr_text, "");
        completed = true;
        continue;
      }
      ++failed;
      ASSERT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGABRT) << "status " << outcome.status;
      EXPECT_EQ(outcome.stderr_text, std::string("Kelvora: ") + c.function + ": out of memory\n");
      int opened = 0, closed = 0;
      for (const std::string& call : outcome.calls) {
        EXPECT_NE(call.rfind("WriteCommand", 0), 0u) << "sent before the failure: " << call;
        opened += call.rfind("InitComm", 0) == 0;
        closed += call.rfind("CloseComm", 0) == 0;
      }
      EXPECT_EQ(opened, closed);
    }
    EXPECT_TRUE(completed) << "still failing after " << kMostAllocations << " allocations";
    EXPECT_GT(failed, 0);
  }
}

// With a trace on, a failure still leaves the same clean way, and the trace,
// closed before the call leaves, ends with the reason.
TEST_F(FaultInjectionTest, WithATraceEveryAllocationFailureStillLeavesCleanly) {
  const std::string trace_path = folder_ + "/kelvora.trace";
  const auto call_with_trace = [&](const char* fail_at) {
    std::filesystem::remove(trace_path);
    return RunInChild([&] {
      setenv("KELVORA_TRACE_FILE", trace_path.c_str(), 1);
      if (fail_at != nullptr) {
        setenv("KELVORA_FAIL_ALLOC_AT", fail_at, 1);
      } else {
        unsetenv("KELVORA_FAIL_ALLOC_AT");
      }
      CallRegular();
    });
  };
  const ChildOutcome whole = call_with_trace(nullptr);
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << "status " << whole.status;
  ASSERT_EQ(whole.calls.size(), 7u);
  ASSERT_EQ(Lines(ReadFile(trace_path)).size(), 7u);

  constexpr int kMostAllocations = 2000;
  int traced_failures = 0;
  bool completed = false;
  for (int k = 1; k <= kMostAllocations && !completed; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    const ChildOutcome outcome = call_with_trace(std::to_string(k).c_str());
    const std::vector<std::string> trace = Lines(ReadFile(trace_path));
    if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) {
      EXPECT_EQ(outcome.calls, whole.calls);
      EXPECT_EQ(trace.size(), 7u);
      completed = true;
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGABRT) << "status " << outcome.status;
    for (const std::string& call : outcome.calls) {
      EXPECT_NE(call.rfind("WriteCommand", 0), 0u) << "sent before the failure: " << call;
    }
    // A failure while the settings are read comes before the trace is open.
    if (!trace.empty()) {
      ++traced_failures;
      const std::string ending = " Redovna_smetka failed: out of memory";
      EXPECT_EQ(trace.back().substr(trace.back().size() - std::min(trace.back().size(), ending.size())), ending);
    }
  }
  EXPECT_TRUE(completed) << "still failing after " << kMostAllocations << " allocations";
  EXPECT_GT(traced_failures, 0);
}

TEST_F(FaultInjectionTest, WithoutAFailureTheReceiptGoesOutWhole) {
  const ChildOutcome outcome = RunInChild([] {
    unsetenv("KELVORA_FAIL_ALLOC_AT");
    CallRegular();
  });
  ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << "status " << outcome.status;
  EXPECT_EQ(outcome.calls.size(), 7u);
}

// In a child as well: a call in this process would settle the library's
// settings here, and the children of the other tests would inherit them.
TEST_F(FaultInjectionTest, AnsiWriteCommandSendsOneByteAndGivesBackTheResult) {
  for (const int32_t result : {0, -1}) {
    SCOPED_TRACE(result);
    write_result = result;
    const ChildOutcome outcome = RunInChild([result] {
      if (AnsiWriteCommand(9, 300, 0x141) != result) _exit(1);
    });
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << "status " << outcome.status;
    EXPECT_EQ(outcome.calls, std::vector<std::string>{"WriteCommand 9 300 41"});
  }
  write_result = 0;
}

}  // namespace
