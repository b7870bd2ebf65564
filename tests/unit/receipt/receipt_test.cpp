// Whole receipts, from the host's arguments to the calls of the link
// library, against a recording stand-in for the link library.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "link_recorder.h"
#include "receipt_call.h"
#include "receipt_builder.h"
#include "receipt_commands.h"

namespace receipt {
namespace {

// Windows-1251 texts of the closing commands.
const std::string kPaidWithD = "5\xCF\xEB\xE0\xF2\xE8\xEB \tD";
const std::string kPaidWithP = "5\xCF\xEB\xE0\xF2\xE8\xEB \tP";
const std::string kNothingPaid = "5\xCF\xEB\xE0\xF2\xE8\xEB\t";
const std::string kRefundTotal = "5\xC2\xF0\xE0\xF2\xE5\xED\xEE\t";

constexpr int32_t kPort = 3;
constexpr const char* kPasswordOrigin = "the environment variable KELVORA_OPERATOR_PASSWORD";

enum class Kind { kRegular, kStorno };

struct Item {
  const char* text;
  const char* text2;
  int32_t tax_group;
  int64_t quantity;
  int64_t price;
  int64_t discount;
};

// The six arrays as a host passes them: null and -1 when empty.
struct HostArrays {
  explicit HostArrays(const std::vector<Item>& items) {
    for (const Item& item : items) {
      text.push_back(item.text);
      text2.push_back(item.text2);
      tax_group.push_back(item.tax_group);
      quantity.push_back(item.quantity);
      price.push_back(item.price);
      discount.push_back(item.discount);
    }
  }

  template <typename T>
  static std::pair<const T*, int32_t> Pass(const std::vector<T>& v) {
    return {v.empty() ? nullptr : v.data(), static_cast<int32_t>(v.size()) - 1};
  }

  ItemArrays View() const {
    ItemArrays a{};
    std::tie(a.ItemText, a.ItemTextHigh) = Pass(text);
    std::tie(a.ItemText2, a.ItemText2High) = Pass(text2);
    std::tie(a.TaxGroup, a.TaxGroupHigh) = Pass(tax_group);
    std::tie(a.Quantity, a.QuantityHigh) = Pass(quantity);
    std::tie(a.Price, a.PriceHigh) = Pass(price);
    std::tie(a.Discount, a.DiscountHigh) = Pass(discount);
    return a;
  }

  std::vector<const char*> text, text2;
  std::vector<int32_t> tax_group;
  std::vector<int64_t> quantity, price, discount;
};

ReceiptCommands Build(Kind kind, int64_t PaymentP, int64_t PaymentD, int32_t LastItem, const ItemArrays& items,
                      const char* password, char separator) {
  const ReceiptSettings settings{password, kPasswordOrigin, separator};
  return kind == Kind::kRegular ? BuildRegularReceipt(PaymentP, PaymentD, LastItem, items, settings)
                                : BuildStornoReceipt(LastItem, items, settings);
}

const char* FunctionName(Kind kind) { return kind == Kind::kRegular ? "Redovna_smetka" : "Storno_smetka"; }

using Sent = std::vector<std::pair<int32_t, std::string>>;

std::vector<LinkCall> ExpectedCalls(int32_t handle, const Sent& sent) {
  std::vector<LinkCall> calls{{LinkCall::kInitComm, kPort}};
  for (const auto& [sequence_number, text] : sent) {
    calls.push_back({LinkCall::kWriteCommand, handle, sequence_number, text});
  }
  calls.push_back({LinkCall::kCloseComm, handle});
  return calls;
}

const std::string kText214(214, 'x');  // makes an item line of exactly 220 bytes
const std::string kText215(215, 'x');  // one byte more

struct ReceiptCase {
  const char* name = "";
  Kind kind = Kind::kRegular;
  int64_t PaymentP = 0;
  int64_t PaymentD = 0;
  int32_t LastItem = -1;
  std::vector<Item> items = {};
  char separator = '.';
  const char* password = "4826";
  Sent expected = {};
};

void PrintTo(const ReceiptCase& c, std::ostream* out) { *out << c.name; }

class WholeReceiptTest : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(WholeReceiptTest, SendsExactlyTheseCommands) {
  const ReceiptCase& c = GetParam();
  const HostArrays arrays(c.items);
  LinkRecorder link;
  SendReceipt(link.functions(), FunctionName(c.kind), kPort,
              Build(c.kind, c.PaymentP, c.PaymentD, c.LastItem, arrays.View(), c.password, c.separator));
  EXPECT_EQ(link.calls, ExpectedCalls(link.handle, c.expected));
}

const Item kTea{"Tea", "", 0x42, 20000, 15000, 0};

INSTANTIATE_TEST_SUITE_P(
    Receipts, WholeReceiptTest,
    ::testing::Values(
        ReceiptCase{.name = "RegularWithoutItems",
                    .expected = {{45, "01,4826,1"}, {36, kNothingPaid}, {37, "8"}}},
        ReceiptCase{.name = "AnyNegativeLastItemReadsNoArray",
                    .LastItem = -5,
                    .expected = {{45, "01,4826,1"}, {36, kNothingPaid}, {37, "8"}}},
        ReceiptCase{.name = "StornoWithoutItems",
                    .kind = Kind::kStorno,
                    .expected = {{45, "U1,4826,1"}, {46, kRefundTotal}, {47, "V"}}},
        ReceiptCase{.name = "StornoWithThreeItems",
                    .kind = Kind::kStorno,
                    .LastItem = 2,
                    .items = {{"A", "a", 0x41, 10000, 10000, 0},
                              {"B", "b", 0x42, 20000, 25000, 0},
                              {"C", "c", 0x43, 5000, 1, 0}},
                    .expected = {{45, "U1,4826,1"},
                                 {46, "1A\taA1*1"},
                                 {47, "1B\tbB2.5*2"},
                                 {48, "1C\tcC0.0001*0.5"},
                                 {49, kRefundTotal},
                                 {50, "V"}}},
        ReceiptCase{.name = "TwoItemsPaidWithP",
                    .PaymentP = 1000000,
                    .LastItem = 1,
                    .items = {kTea, kTea},
                    .expected = {{45, "01,4826,1"},
                                 {46, "1Tea\tB1.5*2"},
                                 {47, "1Tea\tB1.5*2"},
                                 {36, kPaidWithP + "100"},
                                 {37, "8"}}},
        ReceiptCase{.name = "BothPaymentsAboveZeroDFirst",
                    .PaymentP = 205000,
                    .PaymentD = 100000,
                    .expected = {{45, "01,4826,1"}, {38, kPaidWithD + "10"}, {36, kPaidWithP + "20.5"}, {37, "8"}}},
        ReceiptCase{.name = "NegativeDCancelsP",
                    .PaymentP = 100000,
                    .PaymentD = -100000,
                    .expected = {{45, "01,4826,1"}, {36, kPaidWithP + "10"}, {36, kNothingPaid}, {37, "8"}}},
        ReceiptCase{.name = "NegativePCancelsD",
                    .PaymentP = -50000,
                    .PaymentD = 50000,
                    .expected = {{45, "01,4826,1"}, {38, kPaidWithD + "5"}, {36, kNothingPaid}, {37, "8"}}},
        ReceiptCase{.name = "BothPaymentsNegative",
                    .PaymentP = -1,
                    .PaymentD = -20000,
                    .expected = {{45, "01,4826,1"}, {37, "8"}}},
        ReceiptCase{.name = "BothPaymentsSmallestValue",
                    .PaymentP = INT64_MIN,
                    .PaymentD = INT64_MIN,
                    .expected = {{45, "01,4826,1"}, {37, "8"}}},
        ReceiptCase{.name = "ExtremePaymentsCancelOut",
                    .PaymentP = INT64_MAX,
                    .PaymentD = -INT64_MAX,
                    .expected = {{45, "01,4826,1"},
                                 {36, kPaidWithP + "922337203685477.5807"},
                                 {36, kNothingPaid},
                                 {37, "8"}}},
        ReceiptCase{.name = "ExtremePaymentsMissZeroByOne",
                    .PaymentP = INT64_MIN,
                    .PaymentD = INT64_MAX,
                    .expected = {{45, "01,4826,1"}, {38, kPaidWithD + "922337203685477.5807"}, {37, "8"}}},
        ReceiptCase{.name = "DiscountOnlyAboveZero",
                    .LastItem = 3,
                    .items = {{"Tea", "", 0x42, 20000, 15000, 1},
                              {"Tea", "", 0x42, 20000, 15000, 0},
                              {"Tea", "", 0x42, 20000, 15000, -100000},
                              {"Tea", "", 0x42, 20000, 15000, 100000}},
                    .expected = {{45, "01,4826,1"},
                                 {46, "1Tea\tB1.5*2,-0.0001"},
                                 {47, "1Tea\tB1.5*2"},
                                 {48, "1Tea\tB1.5*2"},
                                 {49, "1Tea\tB1.5*2,-10"},
                                 {36, kNothingPaid},
                                 {37, "8"}}},
        ReceiptCase{.name = "TaxGroupUpperBitsIgnored",
                    .kind = Kind::kStorno,
                    .LastItem = 1,
                    .items = {{"X", "", 0x141, 10000, 10000, 0}, {"Y", "", -190, 10000, 10000, 0}},
                    .expected = {{45, "U1,4826,1"}, {46, "1X\tA1*1"}, {47, "1Y\tB1*1"}, {48, kRefundTotal}, {49, "V"}}},
        ReceiptCase{.name = "ElementsAfterLastItemNeverRead",
                    .kind = Kind::kStorno,
                    .LastItem = 0,
                    .items = {kTea, {"Bad", "", 0, 10000, 10000, 0}, {kText215.c_str(), "", 0x42, 1, 1, 1}},
                    .expected = {{45, "U1,4826,1"}, {46, "1Tea\tB1.5*2"}, {47, kRefundTotal}, {48, "V"}}},
        ReceiptCase{.name = "CommaSeparatorOnlyInDiscountAndPayments",
                    .PaymentP = 125000,
                    .PaymentD = 5000,
                    .LastItem = 0,
                    .items = {{"Tea", "", 0x42, 20000, 125000, 25000}},
                    .separator = ',',
                    .expected = {{45, "01,4826,1"},
                                 {46, "1Tea\tB12.5*2,-2,5"},
                                 {38, kPaidWithD + "0,5"},
                                 {36, kPaidWithP + "12,5"},
                                 {37, "8"}}},
        ReceiptCase{.name = "OtherSeparatorKeptEverywhere",
                    .PaymentP = 125000,
                    .LastItem = 0,
                    .items = {{"Tea", "", 0x42, 20000, 125000, 25000}},
                    .separator = ';',
                    .expected = {{45, "01,4826,1"}, {46, "1Tea\tB12;5*2,-2;5"}, {36, kPaidWithP + "12;5"}, {37, "8"}}},
        ReceiptCase{.name = "NullTextsAreEmptyAndOtherBytesPassUnchanged",
                    .LastItem = 1,
                    .items = {{nullptr, nullptr, 0x42, 10000, 10000, 0},
                              {"\xD7\xE0\xBC", "\xCC\xEB\xE5\xEA\xEE \xFF", 0xC0, 10000, 10000, 0}},
                    .expected = {{45, "01,4826,1"},
                                 {46, "1\tB1*1"},
                                 {47, "1\xD7\xE0\xBC\t\xCC\xEB\xE5\xEA\xEE \xFF\xC0" "1*1"},
                                 {36, kNothingPaid},
                                 {37, "8"}}},
        ReceiptCase{.name = "ItemLineOfExactly220Bytes",
                    .LastItem = 0,
                    .items = {{kText214.c_str(), "", 0x42, 10000, 10000, 0}},
                    .expected = {{45, "01,4826,1"}, {46, "1" + kText214 + "\tB1*1"}, {36, kNothingPaid}, {37, "8"}}},
        ReceiptCase{.name = "OperatorPasswordFromTheSetting",
                    .kind = Kind::kStorno,
                    .password = "0007",
                    .expected = {{45, "U1,0007,1"}, {46, kRefundTotal}, {47, "V"}}}),
    [](const ::testing::TestParamInfo<ReceiptCase>& row) { return std::string(row.param.name); });

struct RefusalCase {
  const char* name = "";
  Kind kind = Kind::kRegular;
  int32_t LastItem = 0;
  std::vector<Item> items = {kTea};
  void (*break_arrays)(ItemArrays&) = nullptr;
  const char* password = "4826";
  const char* message = "";
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, OpensNothingSendsNothingAndSaysWhy) {
  const RefusalCase& c = GetParam();
  const HostArrays arrays(c.items);
  ItemArrays view = arrays.View();
  if (c.break_arrays != nullptr) c.break_arrays(view);
  LinkRecorder link;

  ::testing::internal::CaptureStderr();
  SendReceipt(link.functions(), FunctionName(c.kind), kPort,
              Build(c.kind, 1, 0, c.LastItem, view, c.password, '.'));
  const std::string written = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(link.calls.empty()) << "first call: " << link.calls.front();
  EXPECT_EQ(written, c.message);
  // The setting's value never appears, whatever is wrong with it.
  if (c.password[0] != '\0' && std::string(c.password) != "4826") {
    EXPECT_EQ(written.find(c.password), std::string::npos);
  }
}

constexpr const char* kBadPassword =
    "Kelvora: Redovna_smetka refused: the OperatorPassword setting from the environment variable "
    "KELVORA_OPERATOR_PASSWORD is not exactly four digits\n";

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{.name = "LastItemPastAnArray",
                    .LastItem = 2,
                    .items = {kTea, kTea, kTea},
                    .break_arrays = [](ItemArrays& a) { a.PriceHigh = 1; },
                    .message = "Kelvora: Redovna_smetka refused: item 2: Price has no element 2 (its last index is "
                               "1)\n"},
        RefusalCase{.name = "EmptyArrayWithItems",
                    .kind = Kind::kStorno,
                    .break_arrays = [](ItemArrays& a) { a.ItemText2High = -1; },
                    .message = "Kelvora: Storno_smetka refused: item 0: ItemText2 has no element 0 (its last index is "
                               "-1)\n"},
        RefusalCase{.name = "NullArrayWithItems",
                    .break_arrays = [](ItemArrays& a) { a.Discount = nullptr; },
                    .message = "Kelvora: Redovna_smetka refused: item 0: Discount is a null array although its last "
                               "index is 0\n"},
        RefusalCase{.name = "TaxGroupByteZero",
                    .LastItem = 1,
                    .items = {kTea, {"Tea", "", 0x100, 10000, 10000, 0}},
                    .message = "Kelvora: Redovna_smetka refused: item 1: TaxGroup 256 (0x100) gives the tax-group "
                               "byte 0x00, which would end the item line before its amounts; pass the code of the "
                               "tax-group letter, such as 66 for B\n"},
        RefusalCase{.name = "ItemLineLongerThan220Bytes",
                    .kind = Kind::kStorno,
                    .LastItem = 2,
                    .items = {kTea, kTea, {kText215.c_str(), "", 0x42, 10000, 10000, 0}},
                    .message = "Kelvora: Storno_smetka refused: item 2: the item line is 221 bytes, more than the "
                               "printer's 220\n"},
        RefusalCase{.name = "ItemLineLongerThan220BytesThroughItsDiscount",
                    .items = {{kText214.c_str(), "", 0x42, 10000, 10000, 1}},
                    .message = "Kelvora: Redovna_smetka refused: item 0: the item line is 228 bytes, more than the "
                               "printer's 220\n"},
        RefusalCase{.name = "PasswordTooShort", .password = "482", .message = kBadPassword},
        RefusalCase{.name = "PasswordTooLong", .password = "48266", .message = kBadPassword},
        RefusalCase{.name = "PasswordNotDigits", .password = "4a26", .message = kBadPassword},
        RefusalCase{.name = "PasswordWithAComma", .password = "4,26", .message = kBadPassword},
        RefusalCase{.name = "PasswordEmpty", .password = "", .message = kBadPassword},
        RefusalCase{.name = "PasswordRefusedEvenWithoutItems",
                    .LastItem = -1,
                    .password = "12 4",
                    .message = kBadPassword}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

// A sequence number with a zero low byte cannot travel in a frame: the
// counter passes over 256, 512 and so on, and the storno closing follows it.
// The printer echoes SEQ in its reply, and the reply reader acts on the
// bytes 01, 03, 04, 15 and 16 wherever they stand; 00 cannot be framed.
// The tax-group byte stands between the second text and the price: a byte
// that reads as part of an amount, or a control byte, gives a wrong line.
TEST(TaxGroupTest, RefusesBytesThatRunIntoTheAmountsAndSendsTheRest) {
  const std::string letter = "; pass the code of the tax-group letter, such as 66 for B";
  const std::string amounts = "), which would run into the amounts that follow it" + letter;
  const struct {
    int32_t TaxGroup;
    const char* line;     // the item line sent, or nullptr when refused
    std::string refusal;  // after "item 0: "
  } cases[] = {
      {0x11, nullptr,
       "TaxGroup 17 (0x11) gives the tax-group byte 0x11, a control byte that would cut or garble the item line" +
           letter},
      {0x411, nullptr,
       "TaxGroup 1041 (0x411) gives the tax-group byte 0x11, a control byte that would cut or garble the item "
       "line; this looks like the Unicode code of a Cyrillic letter; pass its Windows-1251 code, 0xC1 for "
       "\xD0\x91"},
      {0x41F, nullptr,
       "TaxGroup 1055 (0x41F) gives the tax-group byte 0x1F, a control byte that would cut or garble the item "
       "line; this looks like the Unicode code of a Cyrillic letter; pass its Windows-1251 code, 0xC1 for "
       "\xD0\x91"},
      {'5', nullptr, "TaxGroup 53 (0x35) gives the tax-group byte 0x35 (\"5\"" + amounts},
      {'0', nullptr, "TaxGroup 48 (0x30) gives the tax-group byte 0x30 (\"0\"" + amounts},
      {'9', nullptr, "TaxGroup 57 (0x39) gives the tax-group byte 0x39 (\"9\"" + amounts},
      {'-', nullptr, "TaxGroup 45 (0x2D) gives the tax-group byte 0x2D (\"-\"" + amounts},
      {'.', nullptr, "TaxGroup 46 (0x2E) gives the tax-group byte 0x2E (\".\"" + amounts},
      {',', nullptr, "TaxGroup 44 (0x2C) gives the tax-group byte 0x2C (\",\"" + amounts},
      {'*', nullptr, "TaxGroup 42 (0x2A) gives the tax-group byte 0x2A (\"*\"" + amounts},
      {-203, nullptr, "TaxGroup -203 (0xFFFFFF35) gives the tax-group byte 0x35 (\"5\"" + amounts},
      {0x20, "1Tea\t 1.5*2", ""},
      {0x141, "1Tea\tA1.5*2", ""},
      {0xC1, "1Tea\t\xC1" "1.5*2", ""},
      {0x4C1, "1Tea\t\xC1" "1.5*2", ""},
      {'B', "1Tea\tB1.5*2", ""},
      {'/', "1Tea\t/1.5*2", ""},
      {'+', "1Tea\t+1.5*2", ""},
      {0x7F, "1Tea\t\x7F" "1.5*2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "TaxGroup " << c.TaxGroup);
    const HostArrays arrays({{"Tea", "", c.TaxGroup, 20000, 15000, 0}});
    const ReceiptCommands receipt = Build(Kind::kStorno, 0, 0, 0, arrays.View(), "4826", '.');
    if (c.line == nullptr) {
      EXPECT_TRUE(receipt.commands.empty());
      EXPECT_EQ(receipt.refusal, "item 0: " + c.refusal);
    } else {
      ASSERT_EQ(receipt.refusal, "");
      ASSERT_EQ(receipt.commands.size(), 4u);
      EXPECT_EQ(receipt.commands[1].text, c.line);
    }
  }
}

TEST(SequenceCounterTest, PassesOverEverySequenceByteTheReaderActsOn) {
  struct Case {
    Kind kind;
    int items;
    std::vector<std::pair<int, int32_t>> checkpoints;  // index in the sent list, SequenceNumber
  };
  // Index 0 is the opening, index k + 1 item k.
  const Case cases[] = {
      {Kind::kRegular, 212, {{210, 255}, {211, 258}, {212, 261}, {213, 36}, {214, 37}}},
      {Kind::kStorno, 210, {{210, 255}, {211, 258}, {212, 261}}},
      // 0x115 and 0x116 are passed over too.
      {Kind::kStorno, 230, {{227, 276}, {228, 279}, {229, 280}, {231, 282}, {232, 283}}},
      // 250 usable numbers from 256 to 511, then 0x200 to 0x204 once more.
      {Kind::kStorno, 462, {{460, 511}, {461, 514}, {462, 517}, {463, 518}, {464, 519}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << FunctionName(c.kind) << " with " << c.items << " items");
    const HostArrays arrays(std::vector<Item>(static_cast<std::size_t>(c.items), kTea));
    const ReceiptCommands receipt = Build(c.kind, 0, 0, c.items - 1, arrays.View(), "4826", '.');
    ASSERT_TRUE(receipt.refusal.empty()) << receipt.refusal;

    int32_t previous = 0;
    for (std::size_t i = 0; i < receipt.commands.size(); ++i) {
      const int32_t sequence_number = receipt.commands[i].SequenceNumber;
      for (const int reader_byte : {0x00, 0x01, 0x03, 0x04, 0x15, 0x16}) {
        EXPECT_NE(sequence_number & 0xFF, reader_byte) << "command " << i;
      }
      if (i <= static_cast<std::size_t>(c.items)) {
        EXPECT_GT(sequence_number, previous) << "command " << i;
      }
      previous = sequence_number;
    }
    for (const auto& [index, sequence_number] : c.checkpoints) {
      ASSERT_LT(static_cast<std::size_t>(index), receipt.commands.size());
      EXPECT_EQ(receipt.commands[static_cast<std::size_t>(index)].SequenceNumber, sequence_number)
          << "command " << index;
    }
  }
}

// Results are not examined: a port that did not open and a printer that
// refuses everything still get the whole receipt, then the port is closed.
TEST(ReceiptCallTest, SendsTheWholeReceiptWhateverTheLinkReports) {
  const HostArrays arrays({kTea, kTea});
  LinkRecorder link;
  link.handle = 0;
  link.write_result = -1;
  SendReceipt(link.functions(), "Storno_smetka", kPort, Build(Kind::kStorno, 0, 0, 1, arrays.View(), "4826", '.'));
  EXPECT_EQ(link.calls, ExpectedCalls(0, {{45, "U1,4826,1"},
                                          {46, "1Tea\tB1.5*2"},
                                          {47, "1Tea\tB1.5*2"},
                                          {48, kRefundTotal},
                                          {49, "V"}}));
}

TEST(ReceiptCallTest, PassesTheSameTwoZeroFilledReplyAreasToEveryCommand) {
  const HostArrays arrays({kTea, kTea});
  LinkRecorder link;
  SendReceipt(link.functions(), "Redovna_smetka", kPort, Build(Kind::kRegular, 1, 1, 1, arrays.View(), "4826", '.'));
  ASSERT_EQ(link.data_areas.size(), 6u);
  EXPECT_TRUE(link.areas_zero_filled_at_first_write);
  EXPECT_NE(link.data_areas[0], link.status_areas[0]);
  for (std::size_t i = 0; i < link.data_areas.size(); ++i) {
    EXPECT_EQ(link.data_areas[i], link.data_areas[0]) << "command " << i;
    EXPECT_EQ(link.status_areas[i], link.status_areas[0]) << "command " << i;
  }
}

TEST(RawCommandTest, SendsTheLowByteAsAOneByteCommandAndGivesBackTheResult) {
  struct Case {
    int32_t command;
    int32_t SequenceNumber;
    int32_t write_result;
    std::string sent;
    int32_t result;
  };
  const Case cases[] = {
      {0x4A, 45, 0, "J", 0},
      {0x141, 300, 0, "A", 0},     // upper bits dropped, sequence number unchanged
      {-1, -7, -1, "\xFF", -1},    // the printer's refusal comes back unchanged
      // A zero byte reaches the link library as an empty text, which the real
      // one refuses; the refusal is the link library's, none is added here.
      {0x100, 46, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << c.command);
    LinkRecorder link;
    // A scripted answer, which the stand-in gives for any text, the empty one
    // included.
    link.replies = {{c.write_result, "\x80\x80\x80\x80\x80\x80"}};
    LinkFunctions functions = link.functions();
    EXPECT_EQ(SendRawCommand(functions, 9, c.SequenceNumber, c.command), c.result);
    EXPECT_EQ(link.calls, (std::vector<LinkCall>{{LinkCall::kWriteCommand, 9, c.SequenceNumber, c.sent}}));
  }
}

}  // namespace
}  // namespace receipt
