// The command trace of a receipt call, against the recording stand-in for
// the link library with scripted results and status bytes.
#include "trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link_recorder.h"
#include "platform.h"
#include "receipt_call.h"
#include "receipt_builder.h"
#include "receipt_commands.h"
#include "file_text.h"

namespace receipt {
namespace {

constexpr int32_t kPort = 3;
constexpr const char* kPassword = "7395";
// The same four digits as the hex dump would show them: '7' is byte 0x37, '3' is 0x33, and so on.
// It must be changed together with kPassword, or the search in the hex field would look for
// something that is not the password.
constexpr const char* kPasswordHex = "37333935";

// Each field after the year is a single digit, so the expected "2026-01-02 03:04:05.006" also
// shows that the trace pads months to seconds to two places and milliseconds to three.
LocalTime FixedTime() { return {2026, 1, 2, 3, 4, 5, 6}; }

// The second text is three bytes above 0x7F, and kTexts2 holds a quote and a backslash: bytes that
// the trace must write as \xD7 or \x22 inside its quoted text.
const char* const kTexts[] = {"Tea", "\xD7\xE0\xBC"};
const char* const kTexts2[] = {"\"x\\", ""};
const int32_t kTaxGroups[] = {0x42, 0x41};
// Quantities, prices and discounts are in ten-thousandths: 20000 is sent as 2, 15000 as 1.5,
// 1234567 as 123.4567 and a discount of 500 as -0.05, while a discount of 0 adds nothing to the
// item line.
const int64_t kQuantities[] = {20000, 10000};
const int64_t kPrices[] = {15000, 1234567};
const int64_t kDiscounts[] = {0, 500};
// The 1 after each array works as the last index, not as a count: both items of the two-element
// arrays come out as commands.
const ItemArrays kTwoItems = {kTexts, 1, kTexts2, 1, kTaxGroups, 1, kQuantities, 1, kPrices, 1, kDiscounts, 1};

ReceiptCommands Regular(const ItemArrays& items = kTwoItems, const char* password = kPassword) {
  return BuildRegularReceipt(200000, 0, 1, items, {password, "the environment variable KELVORA_OPERATOR_PASSWORD", '.'});
}

ReceiptCommands Storno(const ItemArrays& items = kTwoItems, const char* password = kPassword) {
  return BuildStornoReceipt(1, items, {password, "the environment variable KELVORA_OPERATOR_PASSWORD", '.'});
}

using file_text::Lines;
using file_text::ReadFile;

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-trace-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer, and the
    // name is read back from it below. The fatal assertion keeps the test body from running
    // without a folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    path_ = folder_ + "kelvora.trace";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
  std::string path_;
};

TEST_F(TraceTest, AppendsOneLinePerCommandWithResultAndAcceptedStatus) {
  // The temporary stream is closed at the end of this statement, so the line is on disk before the
  // trace opens the file. It must still be first afterwards, which shows that Open appends rather
  // than truncates.
  std::ofstream(path_, std::ios::binary) << "an earlier call\n";
  LinkRecorder link;
  link.replies = {{0, "\x80\x81\x82\x83\x84\x85"}, {-1}, {0, "\x86\x80\x80\x80\x80\x80"}, {0, "\x80\x80\x80\x80\x80\x80"},
                  {-1}};
  Trace trace;
  trace.Open(path_.c_str(), &FixedTime, platform::TraceFiles());
  ASSERT_TRUE(trace.IsOn());
  SendReceipt(link.functions(), "Redovna_smetka", kPort, Regular(), &trace);
  trace.Close();

  const std::string t = "2026-01-02 03:04:05.006 Redovna_smetka ";
  // The refusals of the second and fifth commands do not end the receipt, and after 47 the
  // sequence number goes on at 36. The masked password keeps its length: eight asterisks for four
  // bytes in hex, four in the text.
  EXPECT_EQ(Lines(ReadFile(path_)),
            (std::vector<std::string>{
                "an earlier call",
                t + "open Port=3 handle=7",
                t + "command handle=7 seq=45 hex=30312C********2C31 text=\"01,****,1\" result=0 status=808182838485",
                // A refused command shows no status: the area still holds the previous reply's.
                t + "command handle=7 seq=46 hex=315465610922785C42312E352A32 text=\"1Tea\\t\\x22x\\x5CB1.5*2\" "
                    "result=-1",
                t + "command handle=7 seq=47 hex=31D7E0BC09413132332E343536372A312C2D302E3035 "
                    "text=\"1\\xD7\\xE0\\xBC\\tA123.4567*1,-0.05\" result=0 status=868080808080",
                t + "command handle=7 seq=36 hex=35CFEBE0F2E8EB2009503230 text=\"5\\xCF\\xEB\\xE0\\xF2\\xE8\\xEB "
                    "\\tP20\" result=0 status=808080808080",
                t + "command handle=7 seq=37 hex=38 text=\"8\" result=-1",
                t + "close handle=7 result=1",
            }));
}

TEST_F(TraceTest, PortThatDidNotOpenAndRawCommand) {
  LinkRecorder link;
  link.handle = 0;
  link.write_result = -1;
  Trace trace;
  trace.Open(path_.c_str(), &FixedTime, platform::TraceFiles());
  // The commands are still tried with handle 0 and the port is still closed, which gives one open
  // line, five command lines and one close line; the raw command below is then lines[7].
  SendReceipt(link.functions(), "Storno_smetka", kPort, Storno(), &trace);
  link.write_result = 0;
  LinkFunctions functions = link.functions();
  // Only the low byte of 0x141 goes out, 0x41 or "A", while the sequence number 300 is written as
  // given. The line is named AnsiWriteCommand, not after the receipt before it.
  EXPECT_EQ(SendRawCommand(functions, 9, 300, 0x141, &trace), 0);
  trace.Close();

  const std::vector<std::string> lines = Lines(ReadFile(path_));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "2026-01-02 03:04:05.006 Storno_smetka open Port=3 handle=0 (the port did not open)");
  EXPECT_EQ(lines[1], "2026-01-02 03:04:05.006 Storno_smetka command handle=0 seq=45 hex=55312C********2C31 "
                      "text=\"U1,****,1\" result=-1");
  EXPECT_EQ(lines[6], "2026-01-02 03:04:05.006 Storno_smetka close handle=0 result=0");
  // The stand-in fills the status area with "s" for an accepted reply.
  EXPECT_EQ(lines[7], "2026-01-02 03:04:05.006 AnsiWriteCommand command handle=9 seq=300 hex=41 text=\"A\" result=0 "
                      "status=737373737373");
}

// The printer gets the password; the trace never shows it, in any form.
TEST_F(TraceTest, MasksTheOperatorPasswordInHexAndText) {
  const struct {
    const char* function;
    ReceiptCommands receipt;
    const char* opening;
    const char* shown;
  } cases[] = {
      {"Redovna_smetka", Regular(), "01,7395,1", "hex=30312C********2C31 text=\"01,****,1\""},
      {"Storno_smetka", Storno(), "U1,7395,1", "hex=55312C********2C31 text=\"U1,****,1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // The trace appends, so without this a row would also be searching the lines of the row
    // before.
    std::filesystem::remove(path_);
    LinkRecorder link;
    Trace trace;
    trace.Open(path_.c_str(), &FixedTime, platform::TraceFiles());
    SendReceipt(link.functions(), c.function, kPort, c.receipt, &trace);
    trace.Close();

    ASSERT_GE(link.calls.size(), 2u);
    EXPECT_EQ(link.calls[1].text, c.opening);
    const std::string written = ReadFile(path_);
    EXPECT_NE(written.find(c.shown), std::string::npos) << written;
    EXPECT_EQ(written.find(kPassword), std::string::npos) << written;
    EXPECT_EQ(written.find(kPasswordHex), std::string::npos) << written;
  }
}

TEST_F(TraceTest, RefusedReceiptGivesItsLineAndNothingElse) {
  // 256 has a low byte of 0, which would end the item line early. The message says item 1 for the
  // second element, as items are counted from 0.
  const int32_t zero_tax_groups[] = {0x42, 0x100};
  ItemArrays zero_tax_group = kTwoItems;
  zero_tax_group.TaxGroup = zero_tax_groups;
  const struct {
    const char* name;
    ReceiptCommands receipt;
    const char* line;
  } cases[] = {
      {"tax-group byte 0", Regular(zero_tax_group),
       "2026-01-02 03:04:05.006 Redovna_smetka refused: item 1: TaxGroup 256 (0x100) gives the tax-group byte "
       "0x00, which would end the item line before its amounts; pass the code of the tax-group letter, such as 66 "
       "for B"},
      {"invalid password", Regular(kTwoItems, "73955"),
       "2026-01-02 03:04:05.006 Redovna_smetka refused: the OperatorPassword setting from the environment variable "
       "KELVORA_OPERATOR_PASSWORD is not exactly four digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    LinkRecorder link;
    Trace trace;
    trace.Open(path_.c_str(), &FixedTime, platform::TraceFiles());
    ::testing::internal::CaptureStderr();
    SendReceipt(link.functions(), "Redovna_smetka", kPort, c.receipt, &trace);
    ::testing::internal::GetCapturedStderr();
    trace.Close();

    // Not even the port is opened: the refusal comes before the link library is called at all.
    EXPECT_TRUE(link.calls.empty());
    EXPECT_EQ(Lines(ReadFile(path_)), std::vector<std::string>{c.line});
  }
}

// A trace that is off, or whose file cannot be opened or written, changes
// nothing that the link library sees or that goes to standard error.
TEST_F(TraceTest, ReceiptIsTheSameWithAndWithoutATrace) {
  const auto send = [](Trace* trace) {
    LinkRecorder link;
    link.replies = {{0, "\x80\x81\x82\x83\x84\x85"}, {-1}, {0, "\x86\x80\x80\x80\x80\x80"}};
    ::testing::internal::CaptureStderr();
    SendReceipt(link.functions(), "Storno_smetka", kPort, Storno(), trace);
    // Two digits are no valid password, so this second receipt is refused. It adds no call to the
    // link library; its part in the comparison is what goes to standard error.
    SendReceipt(link.functions(), "Storno_smetka", kPort, Storno(kTwoItems, "12"), trace);
    const std::string written = ::testing::internal::GetCapturedStderr();
    return std::make_pair(link.calls, written);
  };
  const auto untraced = send(nullptr);
  ASSERT_EQ(untraced.first.size(), 7u);

  const std::string missing_folder = folder_ + "missing/kelvora.trace";
  // Opening a FIFO that nobody reads for writing would block the receipt
  // for ever: it must be passed over at once.
  const std::string fifo = folder_ + "fifo.trace";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    bool on;
  } cases[] = {
      {"no file named", "", false},
      {"a writable file", path_, true},
      {"a folder", folder_, false},
      {"a path in a missing folder", missing_folder, false},
      {"a device", "/dev/full", false},
      {"a FIFO with no reader", fifo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path.rfind("/dev/", 0) == 0 && !std::filesystem::exists(c.path)) continue;
    Trace trace;
    trace.Open(c.path.c_str(), &FixedTime, platform::TraceFiles());
    EXPECT_EQ(trace.IsOn(), c.on);
    EXPECT_EQ(send(&trace), untraced);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "missing"));
  }
  // The writable file has all of it: 7 lines of the receipt, 1 of the refusal.
  EXPECT_EQ(Lines(ReadFile(path_)).size(), 8u);
}

// A file that stops taking lines (a full disk) turns the trace off for the
// rest of the call, after which nothing more is written or tried.
TEST_F(TraceTest, AFailedAppendTurnsTheTraceOffForTheCall) {
  static int appends = 0;
  static int closes = 0;
  // Functions without captures can reach only static counters, which outlive the test, so a
  // repeated run in the same process must start them at zero.
  appends = closes = 0;
  static constexpr TraceFileFunctions kFailingSecondAppend = {
      [](const char*) noexcept -> intptr_t { return 5; },
      [](intptr_t, const char*, std::size_t) noexcept { return ++appends < 2; },
      [](intptr_t) noexcept { ++closes; },
      "\n",
  };
  LinkRecorder link;
  Trace trace;
  trace.Open(path_.c_str(), &FixedTime, kFailingSecondAppend);
  ASSERT_TRUE(trace.IsOn());
  // The open line is append 1 and succeeds, the first command's line is append 2 and fails. The
  // other four commands and the close still go to the link library but not to the file, hence 2
  // appends and 7 calls.
  SendReceipt(link.functions(), "Redovna_smetka", kPort, Regular(), &trace);
  EXPECT_FALSE(trace.IsOn());
  trace.Close();
  EXPECT_EQ(appends, 2);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(link.calls.size(), 7u);
}

// The longest command, every byte escaped, still fits on its line whole.
TEST_F(TraceTest, LongestCommandLineIsNotCut) {
  // The leading "1", 212 bytes of text, a tab and the six of "B1.5*2" make 220.
  const std::string text(212, '\xFF');  // an item line of exactly 220 bytes
  const char* const texts[] = {text.c_str(), ""};
  const char* const no_texts[] = {"", ""};
  ItemArrays items = kTwoItems;
  items.ItemText = texts;
  items.ItemText2 = no_texts;
  LinkRecorder link;
  Trace trace;
  trace.Open(path_.c_str(), &FixedTime, platform::TraceFiles());
  SendReceipt(link.functions(), "Storno_smetka", kPort, Storno(items), &trace);
  trace.Close();

  ASSERT_EQ(link.calls[2].text.size(), 220u);
  const std::vector<std::string> lines = Lines(ReadFile(path_));
  ASSERT_GE(lines.size(), 3u);
  // Each byte takes two characters in the hex field and four in the text, so this one line holds
  // 424 and 848 characters for the item's text alone.
  std::string hex, shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    hex += "FF";
    shown += "\\xFF";
  }
  EXPECT_EQ(lines[2], "2026-01-02 03:04:05.006 Storno_smetka command handle=7 seq=46 hex=31" + hex +
                          "0942312E352A32 text=\"1" + shown + "\\tB1.5*2\" result=0 status=737373737373");
}

}  // namespace
}  // namespace receipt
