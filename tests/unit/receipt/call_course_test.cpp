// The one course of a receipt call (RunReceipt) under each of its uses: the
// DLL's, which passes a port that did not open on, and the service's, which
// sends nothing on it and runs the course of a receipt checked before
// (RunCheckedReceipt); over a link and an observer that record every step.
// And the link over a port (PortLink) with each of the two exchanges.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "checked_exchange.h"
#include "exchange.h"
#include "fake_port.h"
#include "port_link.h"
#include "receipt_call.h"

namespace receipt {
namespace {

constexpr int32_t kPort = 3;
constexpr int32_t kHandle = 7;

// Every step of the link and of the observer, one line each, in order.
class RecordingCourse final : public CallLink, public CallObserver {
 public:
  std::vector<std::string> steps;
  int32_t handle = kHandle;           // what Open gives
  std::vector<int32_t> results;       // what each Send gives; 0 past the end

  int32_t Open(int32_t Port) noexcept override {
    steps.push_back("link open " + std::to_string(Port));
    return handle;
  }
  Result Send(int32_t on, int32_t SequenceNumber, const char* command) noexcept override {
    const std::size_t k = sends_++;
    steps.push_back("link send " + std::to_string(on) + " " + std::to_string(SequenceNumber) + " " + command);
    return {k < results.size() ? results[k] : 0, status_};
  }
  int32_t Close(int32_t on) noexcept override {
    steps.push_back("link close " + std::to_string(on));
    return on != 0;
  }

  void NoteRefused(const char* function, std::string_view why) noexcept override {
    steps.push_back(std::string(function) + " refused: " + std::string(why));
  }
  void NoteOpened(const char* function, int32_t Port, int32_t opened) noexcept override {
    steps.push_back(std::string(function) + " opened " + std::to_string(Port) + " " + std::to_string(opened));
  }
  void NoteCommand(const char* function, int32_t on, int32_t SequenceNumber, std::string_view,
                   HiddenBytes hidden, int32_t result, const char* ReplyStatus) noexcept override {
    steps.push_back(std::string(function) + " command " + std::to_string(on) + " " + std::to_string(SequenceNumber) +
                    " hidden " + std::to_string(hidden.offset) + "+" + std::to_string(hidden.length) + " result " +
                    std::to_string(result) + (ReplyStatus == status_ ? " status" : " other status"));
  }
  void NoteClosed(const char* function, int32_t on, int32_t result) noexcept override {
    steps.push_back(std::string(function) + " closed " + std::to_string(on) + " " + std::to_string(result));
  }

 private:
  std::size_t sends_ = 0;
  const char status_[7] = "\x80\x80\x80\x80\x80\x80";
};

const char* const kTexts[] = {"Tea"};
const int32_t kTaxGroups[] = {'B'};
const int64_t kQuantities[] = {10000};
const int64_t kPrices[] = {15000};
const int64_t kDiscounts[] = {0};
const ItemArrays kOneItem = {kTexts, 0, kTexts, 0, kTaxGroups, 0, kQuantities, 0, kPrices, 0, kDiscounts, 0};
const ReceiptRequest kStorno = {ReceiptRequest::Kind::kStorno, 0, 0, 0, kOneItem};

// The storno receipt's four commands as sent on `handle`, and as told.
std::vector<std::string> Sent(int32_t handle, const std::vector<int32_t>& results) {
  const std::string on = std::to_string(handle);
  const char* const texts[] = {"45 U1,4826,1", "46 1Tea\tTeaB1.5*1", "47 5\xC2\xF0\xE0\xF2\xE5\xED\xEE\t", "48 V"};
  const char* const told[] = {"45 hidden 3+4", "46 hidden 0+0", "47 hidden 0+0", "48 hidden 0+0"};
  std::vector<std::string> steps;
  for (std::size_t k = 0; k < 4; ++k) {
    steps.push_back("link send " + on + " " + texts[k]);
    steps.push_back("f command " + on + " " + told[k] + " result " +
                    std::to_string(k < results.size() ? results[k] : 0) + " status");
  }
  return steps;
}

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& middle,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(CallCourse, EachUseOfTheOneCourse) {
  const std::string refusal = "the OperatorPassword setting from the test is not exactly four digits";
  const struct {
    const char* name;
    UnopenedPort unopened;
    int32_t handle;
    std::vector<int32_t> results;
    const char* password;
    CallEnd end;
    std::vector<std::string> steps;
  } cases[] = {
      {"DLL, all replied", UnopenedPort::kPassOn, kHandle, {}, "4826", CallEnd::kSent,
       Joined({"link open 3", "f opened 3 7"}, Sent(kHandle, {}), {"link close 7", "f closed 7 1"})},
      {"service, all replied", UnopenedPort::kSendNothing, kHandle, {}, "4826", CallEnd::kSent,
       Joined({"link open 3", "f opened 3 7"}, Sent(kHandle, {}), {"link close 7", "f closed 7 1"})},
      // Every command is tried whatever the last one came to, and the port
      // closed after the last.
      {"DLL, a command without reply", UnopenedPort::kPassOn, kHandle, {0, -1, -1}, "4826", CallEnd::kSent,
       Joined({"link open 3", "f opened 3 7"}, Sent(kHandle, {0, -1, -1}), {"link close 7", "f closed 7 1"})},
      {"service, a command without reply", UnopenedPort::kSendNothing, kHandle, {-1, 0, 0, -1}, "4826",
       CallEnd::kSent,
       Joined({"link open 3", "f opened 3 7"}, Sent(kHandle, {-1, 0, 0, -1}), {"link close 7", "f closed 7 1"})},
      // The DLL passes the handle 0 on and closes it; the service leaves it.
      {"DLL, the port did not open", UnopenedPort::kPassOn, 0, {-1, -1, -1, -1}, "4826", CallEnd::kSent,
       Joined({"link open 3", "f opened 3 0"}, Sent(0, {-1, -1, -1, -1}), {"link close 0", "f closed 0 0"})},
      {"service, the port did not open", UnopenedPort::kSendNothing, 0, {}, "4826", CallEnd::kNotOpened,
       {"link open 3", "f opened 3 0"}},
      // A refused receipt reaches the link not at all, under either option.
      {"DLL, refused", UnopenedPort::kPassOn, kHandle, {}, "48", CallEnd::kRefused, {"f refused: " + refusal}},
      {"service, refused", UnopenedPort::kSendNothing, kHandle, {}, "48", CallEnd::kRefused,
       {"f refused: " + refusal}},
  };
  for (const auto& c : cases) {
    RecordingCourse course;
    course.handle = c.handle;
    course.results = c.results;
    const ReceiptSettings settings{c.password, "the test", '.'};
    FixedText<512> why;
    why.Append("head: ");
    EXPECT_EQ(RunReceipt(course, course, "f", kPort, kStorno, settings, why, c.unopened), c.end) << c.name;
    EXPECT_EQ(course.steps, c.steps) << c.name;
    // The reason goes after what the area held, and only for a refusal.
    EXPECT_EQ(std::string(why.View()), c.end == CallEnd::kRefused ? "head: " + refusal : "head: ") << c.name;

    // The service's course from the port on, for a receipt checked before:
    // the same steps as after RunReceipt's own check.
    FixedText<512> checked_why;
    Refusal checked_refusal(checked_why);
    const std::optional<CheckedReceipt> checked = CheckReceipt(kStorno, settings, checked_refusal);
    ASSERT_EQ(checked.has_value(), c.end != CallEnd::kRefused) << c.name;
    if (!checked) continue;
    RecordingCourse checked_course;
    checked_course.handle = c.handle;
    checked_course.results = c.results;
    EXPECT_EQ(RunCheckedReceipt(checked_course, checked_course, "f", kPort, *checked, c.unopened), c.end) << c.name;
    EXPECT_EQ(checked_course.steps, c.steps) << c.name;
  }
}

// Nothing but a passing check makes the proof that a receipt may be sent.
static_assert(!std::is_default_constructible_v<CheckedReceipt>);
static_assert(!std::is_constructible_v<CheckedReceipt, const ReceiptRequest&, const ReceiptSettings&>);

TEST(CallCourse, OnlyAPassingCheckGivesACheckedReceipt) {
  const std::string long_text(240, '.');
  const char* const long_texts[] = {long_text.c_str()};
  const ItemArrays long_item = {long_texts, 0, long_texts, 0, kTaxGroups, 0, kQuantities, 0, kPrices, 0, kDiscounts, 0};
  const int32_t digit_group[] = {'1'};
  const ItemArrays digit_item = {kTexts, 0, kTexts, 0, digit_group, 0, kQuantities, 0, kPrices, 0, kDiscounts, 0};
  const ReceiptRequest regular = {ReceiptRequest::Kind::kRegular, 15000, 0, 0, kOneItem};
  const struct {
    const char* name;
    ReceiptRequest request;
    ReceiptSettings settings;
    std::string reason;  // empty: it passes
    int64_t item;        // the item the reason is about
    std::string worded;  // as the library's own line says it
  } cases[] = {
      {"storno", kStorno, {"4826", "the test", '.'}, "", Refusal::kNoItem, ""},
      {"regular, a comma", regular, {"1234", "the test", ','}, "", Refusal::kNoItem, ""},
      {"settings refused", kStorno, {"4826", "the test", '.', "the file cannot be read"}, "the file cannot be read",
       Refusal::kNoItem, "the file cannot be read"},
      {"password not four digits", kStorno, {"48261", "the test", '.'},
       "the OperatorPassword setting from the test is not exactly four digits", Refusal::kNoItem,
       "the OperatorPassword setting from the test is not exactly four digits"},
      {"an item line too long", {ReceiptRequest::Kind::kStorno, 0, 0, 0, long_item}, {"4826", "the test", '.'},
       // "1", the two texts of 240 bytes and a tab between, "B1.5*1".
       "the item line is 488 bytes, more than the printer's 220", 0,
       "item 0: the item line is 488 bytes, more than the printer's 220"},
      {"a tax group that runs into the price", {ReceiptRequest::Kind::kStorno, 0, 0, 0, digit_item},
       {"4826", "the test", '.'},
       "TaxGroup 49 (0x31) gives the tax-group byte 0x31 (\"1\"), which would run into the amounts that "
       "follow it; pass the code of the tax-group letter, such as 66 for B",
       0,
       "item 0: TaxGroup 49 (0x31) gives the tax-group byte 0x31 (\"1\"), which would run into the amounts that "
       "follow it; pass the code of the tax-group letter, such as 66 for B"},
  };
  for (const auto& c : cases) {
    FixedText<512> why;
    Refusal refusal(why);
    const std::optional<CheckedReceipt> checked = CheckReceipt(c.request, c.settings, refusal);
    EXPECT_EQ(std::string(why.View()), c.reason) << c.name;
    EXPECT_EQ(refusal.item, c.item) << c.name;
    FixedText<512> worded;
    AppendRefusal(refusal, worded);
    EXPECT_EQ(std::string(worded.View()), c.worded) << c.name;
    ASSERT_EQ(checked.has_value(), c.reason.empty()) << c.name;
    if (!checked) continue;
    // It carries the request and the settings it passed with, pointing
    // where they point.
    EXPECT_EQ(checked->request().items.ItemText, c.request.items.ItemText) << c.name;
    EXPECT_EQ(checked->request().PaymentP, c.request.PaymentP) << c.name;
    EXPECT_EQ(checked->settings().OperatorPassword.data(), c.settings.OperatorPassword.data()) << c.name;
    EXPECT_EQ(checked->settings().DecimalSeparator, c.settings.DecimalSeparator) << c.name;
  }
}

// One scripted port, or none: what a PortLink opens.
class OnePort final : public linklib::PortOpener {
 public:
  OnePort(linklib::ScriptedPort& port, bool opens) : port_(port), opens_(opens) {}
  linklib::Port* Open(int32_t Port) override {
    opened.push_back(Port);
    return opens_ ? &port_ : nullptr;
  }
  bool Close(linklib::Port& port) override {
    ++closed;
    return &port == &port_;
  }
  std::vector<int32_t> opened;
  int closed = 0;

 private:
  linklib::ScriptedPort& port_;
  bool opens_;
};

TEST(CallCourse, APortLinkSendsThroughItsExchangeOnThePortItOpened) {
  constexpr int kSilence = linklib::ScriptedPort::kSilence;
  // "8" with SEQ 0x25, and the printer's reply with data "0001", written out
  // by hand.
  const std::vector<uint8_t> request = {0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03};
  const std::vector<int> reply = {0x01, 0x2F, 0x25, 0x38, 0x30, 0x30, 0x30, 0x31, 0x04, 0x80, 0x81,
                                  0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x34, 0x36, 0x35, 0x03};
  // A discard takes what waits up to the first read that finds nothing.
  std::vector<int> quiet_then_reply = {kSilence};
  quiet_then_reply.insert(quiet_then_reply.end(), reply.begin(), reply.end());
  std::vector<int> stale_then_reply = {0x41, 0x42, kSilence};
  stale_then_reply.insert(stale_then_reply.end(), reply.begin(), reply.end());
  enum class Exchange { kLenient, kChecked };
  const struct {
    const char* name;
    Exchange exchange;
    bool opens;
    std::vector<int> reads;
    int32_t handle, result;
    uint32_t discarded;
    int32_t closed;
  } cases[] = {
      {"lenient", Exchange::kLenient, true, reply, 1, 0, 0, 1},
      {"checked", Exchange::kChecked, true, quiet_then_reply, 1, 0, 0, 1},
      // What waits before the command: the checked exchange drops it first,
      // the lenient one reads it as its reply and gives up at the time-out.
      {"lenient, bytes waiting", Exchange::kLenient, true, stale_then_reply, 1, -1, 0, 1},
      {"checked, bytes waiting", Exchange::kChecked, true, stale_then_reply, 1, 0, 2, 1},
      // Nothing is sent or closed on a port that did not open.
      {"lenient, not opened", Exchange::kLenient, false, reply, 0, -1, 0, 0},
      {"checked, not opened", Exchange::kChecked, false, reply, 0, -1, 0, 0},
  };
  for (const auto& c : cases) {
    linklib::ScriptedPort port(c.reads);
    OnePort ports(port, c.opens);
    linklib::LenientExchange lenient;
    linklib::CheckedExchange checked;
    linklib::PortExchange& exchange =
        c.exchange == Exchange::kLenient ? static_cast<linklib::PortExchange&>(lenient) : checked;
    PortLink link(ports, exchange);
    const int32_t handle = link.Open(3);
    EXPECT_EQ(handle, c.handle) << c.name;
    const CallLink::Result sent = link.Send(handle, 0x25, "8");
    EXPECT_EQ(sent.result, c.result) << c.name;
    EXPECT_EQ(sent.ReplyStatus, exchange.ReplyStatus()) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(std::string(sent.ReplyStatus, 6), "\x80\x81\x82\x83\x84\x85") << c.name;
    }
    EXPECT_EQ(port.written, c.opens ? request : std::vector<uint8_t>{}) << c.name;
    EXPECT_EQ(port.discarded, c.discarded) << c.name;
    EXPECT_EQ(link.Close(handle), c.closed) << c.name;
    EXPECT_EQ(ports.opened, std::vector<int32_t>{3}) << c.name;
    EXPECT_EQ(ports.closed, c.closed) << c.name;
  }
}

}  // namespace
}  // namespace receipt
