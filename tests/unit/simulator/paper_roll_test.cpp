/*
 * Checks the paper roll from command bytes to what is shown of them. Most cases build commands by
 * hand, let the reader split single lines or feed a whole sequence to a PaperRoll, and then look
 * at the entries it hands over. Rendered JSON is parsed again and compared member by member, while
 * rendered text is searched for the parts that matter. Amounts are whole numbers of
 * ten-thousandths, and a price times a quantity therefore has eight decimals. One test runs the
 * receipt library's own output through the same path, and the last one uses seeded random bytes.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "command_text.h"
#include "json.h"
#include "paper_roll.h"
#include "receipt_commands.h"

namespace sim {
namespace {

// Windows-1251 bytes of the words the tests use.
const std::string kTea = "\xd7\xe0\xbc";                        // Чај
const std::string kGreen = "\xe7\xe5\xeb\xe5\xed";              // зелен
const std::string kMilk = "\xcc\xeb\xe5\xea\xee";               // Млеко
// Left open after the word, because the cases add what follows: " \tD5" makes a payment of 5, a
// bare "\t" makes the line for nothing paid.
const std::string kPaid = "5\xcf\xeb\xe0\xf2\xe8\xeb";          // 5Платил
// Unlike kPaid this already ends with its tab, so it is a whole command.
const std::string kRefund = "5\xc2\xf0\xe0\xf2\xe5\xed\xee\t";  // 5Вратено\t

// The sequence number also fills the leading time field, so a command's place in the test tells
// its time. A command not carried out gets the outcome "nak", which the text rendering repeats as
// "[not printed: nak]".
RollCommand Command(uint8_t seq, const std::string& text, bool carried_out = true) {
  return {static_cast<double>(seq), seq, Bytes(text.begin(), text.end()), carried_out, carried_out ? "reply" : "nak"};
}

// Returns the entries in the order the roll hands them over. The callback holds a reference to
// entries, which is declared before the roll so that it outlives it.
std::vector<RollEntry> Rolled(const std::vector<RollCommand>& commands, bool stop = true) {
  std::vector<RollEntry> entries;
  PaperRoll roll([&](const RollEntry& entry) { entries.push_back(entry); });
  for (const RollCommand& command : commands) roll.Take(command);
  // Ends a receipt that no closing has ended, which then carries End::kStop. The time 1000 lies
  // after every command, since a sequence number of 8 bits gives at most 255.
  if (stop) roll.Stop(1000);
  return entries;
}

std::string Clock(double t) { return "T" + std::to_string(static_cast<int>(t)); }

// A parse error is reported but does not stop the test, so the lookups that follow may fail as
// well. The move is written out because a member of a local variable is not moved by a plain
// return.
json::Value Json(const RollEntry& entry) {
  json::ParseResult parsed = json::ParseJson(RenderRollJson(entry));
  EXPECT_EQ(parsed.error, "") << RenderRollJson(entry);
  return std::move(parsed.value);
}

// A member as text: a string's text, a number as written.
std::string Field(const json::Value& object, const char* key) {
  const json::Value* member = object.Find(key);
  // The marks in angle brackets keep an absent member apart from one that is null; a total that
  // cannot be given must be present and null.
  if (member == nullptr) return "<missing>";
  if (member->kind == json::Kind::kNull) return "<null>";
  if (member->kind == json::Kind::kBoolean) return member->boolean ? "true" : "false";
  // Numbers stay as their digits and never pass through a double, which could not hold a total of
  // 39 digits exactly.
  return member->text;
}

// An integer member such as a sequence number, or -1 when it is none.
int Integer(const json::Value& value) {
  int number = -1;
  const std::string& text = value.text;
  // The whole text must be used up: "4.5" stops at the point and gives -1. For an empty text or a
  // number too large for int, from_chars leaves number untouched, so the -1 set above comes back.
  if (value.kind != json::Kind::kNumber ||
      std::from_chars(text.data(), text.data() + text.size(), number).ptr != text.data() + text.size()) {
    return -1;
  }
  return number;
}

TEST(Amount, TextsReadBackExactly) {
  struct Case {
    const char* text;
    const char* separators;
    std::optional<int64_t> value;
  };
  // The second column is the set of characters accepted as decimal separator, so "12,5" is 125000
  // with ".," and unreadable with ".". At most four decimals are taken, and a fifth is refused
  // rather than rounded. Both ends of int64_t must read back, including the minimum, whose
  // magnitude does not fit a positive int64_t.
  const Case cases[] = {
      {"0", ".", 0},
      {"12.5", ".", 125000},
      {"12,5", ".,", 125000},
      {"12,5", ".", std::nullopt},
      {"-0.0001", ".", -1},
      {"1.0001", ".", 10001},
      {"1200", ".", 12000000},
      {"922337203685477.5807", ".", INT64_MAX},
      {"-922337203685477.5808", ".", INT64_MIN},
      {"922337203685477.5808", ".", std::nullopt},
      {"1.23456", ".", std::nullopt},
      {"1.", ".", std::nullopt},
      {".5", ".", std::nullopt},
      {"--1", ".", std::nullopt},
      {"", ".", std::nullopt},
      {"1e3", ".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAmountText(c.text, c.separators), c.value) << c.text;
}

// The second argument says how many of the digits are decimals: 30000 with 4 is "3", and 1 with 8
// is "0.00000001". The minus sign must survive when the whole part is zero.
TEST(Amount, FormatsWithoutTrailingZerosOrRounding) {
  EXPECT_EQ(FormatAmount(30000, 4), "3");
  EXPECT_EQ(FormatAmount(-1, 4), "-0.0001");
  EXPECT_EQ(FormatAmount(1, 8), "0.00000001");
  EXPECT_EQ(FormatAmount(0, 8), "0");
  // The cast comes before the multiplication, since the product, 2 to the power of 126, would
  // overflow int64_t.
  EXPECT_EQ(FormatAmount(static_cast<WideAmount>(INT64_MIN) * INT64_MIN, 8), "850705917302346158658436518579.42052864");
}

// An item command is "1", the text up to the first tab, the second text, one byte of tax group,
// the price, "*", the quantity and perhaps ",-" with a discount. Only the first tab separates; a
// later one belongs to the second text.
TEST(ReceiptLine, ItemLinesAreSplitIntoTheirParts) {
  struct Case {
    const char* name;
    std::string command;
    std::string text, text2;
    char tax;
    int64_t price, quantity;
    std::optional<int64_t> discount;
    const char* amount;
  };
  // In "1Tea\tB1.5*2,-0.5" the price is 15000 and the quantity 20000, so the amount is 300000000
  // with eight decimals, shown as "3". The discount is kept as positive 5000 and not taken off the
  // amount. The byte before the price is the tax group even if it is a digit: "312.5" after an
  // empty second text is group 3 at 12.5.
  const Case cases[] = {
      {"worked example", "1Tea\tB1.5*2", "Tea", "", 'B', 15000, 20000, std::nullopt, "3"},
      {"discount with a full stop", "1Tea\tB1.5*2,-0.5", "Tea", "", 'B', 15000, 20000, 5000, "3"},
      {"discount with a comma", "1Tea\tB12.5*2,-2,5", "Tea", "", 'B', 125000, 20000, 25000, "25"},
      {"Cyrillic texts and tax group", "1" + kTea + "\t" + kGreen + "\xc1" + "1.5*2", kTea, kGreen, '\xc1', 15000,
       20000, std::nullopt, "3"},
      {"negative price", "1Tea\tB-3.25*2", "Tea", "", 'B', -32500, 20000, std::nullopt, "-6.5"},
      {"digits in the second text", "1Tea\tpack 6B1.5*2", "Tea", "pack 6", 'B', 15000, 20000, std::nullopt, "3"},
      {"digit tax group after an empty second text", "1Tea\t312.5*1", "Tea", "", '3', 125000, 10000, std::nullopt,
       "12.5"},
      {"smallest amounts multiply exactly", "1X\tA0.0001*0.0001", "X", "", 'A', 1, 1, std::nullopt, "0.00000001"},
      {"largest price", "1X\tA922337203685477.5807*1", "X", "", 'A', INT64_MAX, 10000, std::nullopt,
       "922337203685477.5807"},
      {"a tab in the second text",
       "1Tea\tx\ty"
       "B1*1",
       "Tea", "x\ty", 'B', 10000, 10000, std::nullopt, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReceiptLine line = ReadReceiptLine(Command(46, c.command));
    // Fatal, so a case that is not read as an item ends the test here, with the reader's note as
    // the reason.
    ASSERT_EQ(line.type, ReceiptLine::Type::kItem) << line.note;
    EXPECT_EQ(line.text, Bytes(c.text.begin(), c.text.end()));
    EXPECT_EQ(line.text2, Bytes(c.text2.begin(), c.text2.end()));
    // Where char is signed, '\xc1' is negative; the cast gives the 0xC1 that the line holds.
    EXPECT_EQ(line.tax_group, static_cast<uint8_t>(c.tax));
    EXPECT_EQ(line.price, c.price);
    EXPECT_EQ(line.quantity, c.quantity);
    EXPECT_EQ(line.discount, c.discount);
    EXPECT_EQ(FormatAmount(line.amount, kLineDecimals), c.amount);
  }
}

// A line that does not fit its form must come back as kOther with a note, never as an item or
// payment with guessed amounts. In "1Tea\t1.5*2" the 1 could only be the tax group, which leaves
// ".5", and that is no amount.
TEST(ReceiptLine, LinesThatCannotBeReadAreShownRawWithTheReason) {
  struct Case {
    const char* name;
    std::string command;
    const char* reason;
  };
  const Case cases[] = {
      {"no tab", "1Tea B1.5*2", "without a tab"},
      {"no star", "1Tea\tB1.5", "without \"*\""},
      {"cut at a zero tax group", "1Tea\t", "without \"*\""},
      {"five decimals in the price", "1Tea\tB1.50001*2", "without tax group and price"},
      {"no tax group", "1Tea\t1.5*2", "without tax group and price"},
      {"quantity", "1Tea\tB1.5*x", "quantity \"\" is not an amount"},
      {"after the quantity", "1Tea\tB1.5*2;5", "goes on after the quantity with \";5\""},
      {"discount", "1Tea\tB1.5*2,-x", "discount \"x\" is not an amount"},
      {"payment type", kPaid + " \tX5", "without \" \\tD\" or \" \\tP\""},
      {"payment amount", kPaid + " \tP", "payment amount \"\" is not an amount"},
      {"other command 5", "5Hello", "neither a payment line nor the refund total"},
      {"unknown code", "X12", "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReceiptLine line = ReadReceiptLine(Command(46, c.command));
    EXPECT_EQ(line.type, ReceiptLine::Type::kOther);
    // Looks for the telling part only, so the words around it may change freely.
    EXPECT_NE(line.note.find(c.reason), std::string::npos) << line.note;
  }
}

TEST(ReceiptLine, PaymentLinesAndTheRefundTotal) {
  struct Case {
    std::string command;
    ReceiptLine::Type type;
    char payment_type;
    int64_t paid;
  };
  // The space before the tab marks a payment, and the letter after the tab its type; the tab alone
  // means nothing was paid. Both "," and "." are taken as decimal separator here. Lines that are
  // no payment keep type and amount at zero.
  const Case cases[] = {
      {kPaid + " \tD5", ReceiptLine::Type::kPayment, 'D', 50000},
      {kPaid + " \tP12,5", ReceiptLine::Type::kPayment, 'P', 125000},
      {kPaid + " \tP0.0001", ReceiptLine::Type::kPayment, 'P', 1},
      {kPaid + "\t", ReceiptLine::Type::kNothingPaid, 0, 0},
      {kRefund, ReceiptLine::Type::kRefundTotal, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ReceiptLine line = ReadReceiptLine(Command(36, c.command));
    EXPECT_EQ(line.type, c.type) << line.note;
    EXPECT_EQ(line.payment_type, c.payment_type);
    EXPECT_EQ(line.paid, c.paid);
  }
}

TEST(PaperRoll, RegularReceiptWithCyrillicTextsAndADiscount) {
  // The literal is broken after \xc1 because a hex escape takes in every hex digit that follows,
  // and would swallow the 1 of the price.
  const auto entries = Rolled({Command(45, "01,4826,1"),
                                   Command(46, "1" + kTea + "\t" + kGreen +
                                                   "\xc1"
                                                   "1.5*2"),
                                   Command(47, "1Bread\tA12.5*2,-2,5"), Command(38, kPaid + " \tD5"),
                                   Command(36, kPaid + " \tP20,5"), Command(37, "8")});
  ASSERT_EQ(entries.size(), 1u);
  // std::get throws when the entry is not a receipt, which fails the test.
  const Receipt& receipt = std::get<Receipt>(entries[0]);
  EXPECT_TRUE(receipt.complete);
  EXPECT_EQ(receipt.end, Receipt::End::kClosing);

  const json::Value parsed = Json(entries[0]);
  EXPECT_EQ(Field(parsed, "kind"), "regular");
  EXPECT_EQ(Field(parsed, "complete"), "true");
  // 1.5*2 and 12.5*2 give 3 + 25 = 28. The discount of 2.5 is shown beside its item but not
  // subtracted; the payments of 5 and 20.5 come to 25.5, the total less that discount.
  EXPECT_EQ(Field(parsed, "total"), "28");
  // A reference into parsed, which therefore has to be a named variable: the value Json returns
  // would be gone after this statement.
  const json::Value& items = *parsed.Find("items");
  ASSERT_EQ(items.elements.size(), 2u);
  EXPECT_EQ(Field(items.elements[0], "text"), "Чај");
  EXPECT_EQ(Field(items.elements[0], "text2"), "зелен");
  EXPECT_EQ(Field(items.elements[0], "tax_group"), "Б");
  EXPECT_EQ(Field(items.elements[0], "discount"), "<null>");
  EXPECT_EQ(Field(items.elements[1], "price"), "12.5");
  EXPECT_EQ(Field(items.elements[1], "discount"), "2.5");
  EXPECT_EQ(Field(items.elements[1], "amount"), "25");
  const json::Value& payments = *parsed.Find("payments");
  ASSERT_EQ(payments.elements.size(), 2u);
  EXPECT_EQ(Field(payments.elements[0], "type") + Field(payments.elements[0], "amount"), "D5");
  EXPECT_EQ(Field(payments.elements[1], "type") + Field(payments.elements[1], "amount"), "P20.5");
  std::vector<int> seqs;
  for (const json::Value& seq : parsed.Find("seqs")->elements) seqs.push_back(Integer(seq));
  // The order of arrival, not sorted: 38 was sent before 36.
  EXPECT_EQ(seqs, (std::vector<int>{45, 46, 47, 38, 36, 37}));

  const std::string text = RenderRollText(entries[0], Clock);
  EXPECT_NE(text.find("REGULAR RECEIPT"), std::string::npos) << text;
  EXPECT_NE(text.find("Чај | зелен"), std::string::npos) << text;
  // The run of spaces is part of what is checked, as it puts the amount in its column.
  EXPECT_NE(text.find("1.5 × 2 =            3"), std::string::npos) << text;
  EXPECT_NE(text.find("discount 2.5"), std::string::npos) << text;
  EXPECT_NE(text.find("=== complete ==="), std::string::npos) << text;
}

// A storno opens with "U", carries a refund total where a regular receipt has its payments, and
// closes with "V".
TEST(PaperRoll, StornoReceiptWithItsRefundTotal) {
  const auto entries = Rolled(
      {Command(45, "U1,4826,1"), Command(46, "1" + kMilk + "\tB65*1"), Command(47, kRefund), Command(48, "V")});
  ASSERT_EQ(entries.size(), 1u);
  const json::Value parsed = Json(entries[0]);
  EXPECT_EQ(Field(parsed, "kind"), "storno");
  EXPECT_EQ(Field(parsed, "complete"), "true");
  EXPECT_EQ(Field(parsed, "total"), "65");
  EXPECT_EQ(parsed.Find("refund_totals")->elements.size(), 1u);
  EXPECT_EQ(Field(*parsed.Find("closing"), "code"), "V");
  EXPECT_NE(RenderRollText(entries[0], Clock).find("Refund total"), std::string::npos);
}

TEST(PaperRoll, HowAReceiptEnds) {
  struct Case {
    const char* name;
    std::vector<RollCommand> commands;
    Receipt::End end;
    bool complete;
    const char* summary;
  };
  // A receipt is complete only when it ended with the closing of its own kind and the printer
  // carried out both opening and closing. The last three cases do end with a closing, so
  // End::kClosing alone does not mean complete.
  const std::vector<Case> cases = {
      {"closed", {Command(45, "01,4826,1"), Command(37, "8")}, Receipt::End::kClosing, true, "complete"},
      {"next opening",
       {Command(45, "01,4826,1"), Command(46, "1A\tB1*1"), Command(45, "01,4826,1")},
       Receipt::End::kNextOpening,
       false,
       "no closing before the next opening"},
      {"stopped",
       {Command(45, "U1,4826,1"), Command(46, "1A\tB1*1")},
       Receipt::End::kStop,
       false,
       "no closing before the simulator stopped"},
      {"storno closed with 8",
       {Command(45, "U1,4826,1"), Command(37, "8")},
       Receipt::End::kClosing,
       false,
       "the closing of a regular receipt"},
      {"opening not carried out",
       {Command(45, "01,4826,1", false), Command(37, "8")},
       Receipt::End::kClosing,
       false,
       "did not carry out the opening"},
      {"closing not carried out",
       {Command(45, "01,4826,1"), Command(37, "8", false)},
       Receipt::End::kClosing,
       false,
       "did not carry out the closing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = Rolled(c.commands);
    // At least one, because in the "next opening" case the second opening starts a receipt of its
    // own; only the first entry is judged.
    ASSERT_GE(entries.size(), 1u);
    const Receipt& receipt = std::get<Receipt>(entries[0]);
    EXPECT_EQ(receipt.end, c.end);
    EXPECT_EQ(receipt.complete, c.complete);
    EXPECT_NE(RenderRollText(entries[0], Clock).find(c.summary), std::string::npos)
        << RenderRollText(entries[0], Clock);
  }
}

TEST(PaperRoll, ItemsThatThePrinterRefusedAreNotInTheTotal) {
  const auto entries = Rolled(
      {Command(45, "01,4826,1"), Command(46, "1A\tB1.5*2"), Command(47, "1B\tB10*1", false), Command(37, "8")});
  ASSERT_EQ(entries.size(), 1u);
  const json::Value parsed = Json(entries[0]);
  // Only 1.5*2 counts. The refused 10*1 stays among the items, marked as not printed.
  EXPECT_EQ(Field(parsed, "total"), "3");
  EXPECT_EQ(Field(parsed.Find("items")->elements[1], "printed"), "false");
  EXPECT_NE(RenderRollText(entries[0], Clock).find("[not printed: nak]"), std::string::npos);
}

TEST(PaperRoll, ATotalBeyondExactAdditionIsShownAsSuchNotWrapped) {
  // The square of the largest int64_t is just under 2 to the power of 126. Two such amounts still
  // fit a signed 128-bit integer, whose top is 2 to the power of 127 less 1; the third goes past
  // it.
  const std::string largest = "1X\tA922337203685477.5807*922337203685477.5807";
  const auto entries = Rolled(
      {Command(45, "01,4826,1"), Command(46, largest), Command(47, largest), Command(48, largest), Command(37, "8")});
  const json::Value parsed = Json(entries[0]);
  EXPECT_EQ(Field(parsed, "total"), "<null>");
  EXPECT_NE(RenderRollText(entries[0], Clock).find("beyond what can be added up"), std::string::npos);
  // Two of them still add up exactly.
  const auto two = Rolled({Command(45, "01,4826,1"), Command(46, largest), Command(47, largest), Command(37, "8")});
  EXPECT_EQ(Field(Json(two[0]), "total"), "1701411834604692316947938155684.65002498");
}

TEST(PaperRoll, CommandsOutsideAReceiptAndUnknownCodesShowRaw) {
  // Five commands give three entries: the closing and the unknown code before any opening stand
  // alone, while the unknown "Q9" inside the receipt is kept in that receipt's "other" list. The
  // literal is broken after \x01 so that "ab" is not read as hex digits.
  const auto entries = Rolled({Command(37, "8"),
                                   Command(12,
                                           "Z\x01"
                                           "ab"),
                                   Command(45, "01,4826,1"), Command(46, "Q9"), Command(37, "8")});
  ASSERT_EQ(entries.size(), 3u);
  const json::Value closing = Json(entries[0]);
  EXPECT_EQ(Field(closing, "kind"), "outside");
  EXPECT_EQ(Field(closing, "line"), "closing");
  const json::Value unknown = Json(entries[1]);
  EXPECT_EQ(Field(unknown, "command_hex"), "5a016162");
  EXPECT_EQ(Field(unknown, "note"), "unknown command");
  EXPECT_NE(RenderRollText(entries[1], Clock).find("\"Z\\x01ab\" [5a 01 61 62]"), std::string::npos)
      << RenderRollText(entries[1], Clock);
  const json::Value receipt = Json(entries[2]);
  ASSERT_EQ(receipt.Find("other")->elements.size(), 1u);
  EXPECT_EQ(Field(receipt.Find("other")->elements[0], "text"), "Q9");
}

TEST(PaperRoll, ThePasswordIsNeverShown) {
  // Malformed openings are here on purpose: with a comma missing or a field too many, the digits
  // must still be masked.
  const char* openings[] = {"01,4826,1", "U1,4826,1", "04826", "01,4826", "01,4826,1,1", "0,4826,"};
  for (const char* opening : openings) {
    SCOPED_TRACE(opening);
    const auto entries = Rolled({Command(45, opening), Command(37, "8")});
    ASSERT_EQ(entries.size(), 1u);
    const Bytes command(opening, opening + std::char_traits<char>::length(opening));
    for (const std::string& shown :
         {RenderRollText(entries[0], Clock), RenderRollJson(entries[0]), ShowCommandText(command),
          ShowCommandHex(command, 0, command.size()), MaskedUtf8(command)}) {
      EXPECT_EQ(shown.find("4826"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("34 38 32 36"), std::string::npos) << shown;
    }
  }
  const Bytes opening{'0', '1', ',', '4', '8', '2', '6', ',', '1'};
  // One star for each hidden byte, and two in hex, so the length and the place of the other bytes
  // stay visible.
  EXPECT_EQ(ShowCommandText(opening), "01,****,1");
  EXPECT_EQ(ShowCommandHex(opening, 0, opening.size()), "30 31 2c ** ** ** ** 2c 31");
  // Only openings carry it.
  const Bytes item{'1', '4', '8', '2', '6'};
  EXPECT_EQ(ShowCommandText(item), "14826");
}

// The receipt library's own commands read back: every line is understood as
// what it was written for, with the amounts it was given, and the password
// the paper roll hides is the run the library marks hidden. Both take the
// commands' forms from receipt/command_grammar.h; a form changed on one side
// alone fails here.
TEST(PaperRoll, ReadsTheReceiptLibrarysCommandsBack) {
  using Type = ReceiptLine::Type;
  struct Written {
    int32_t SequenceNumber;
    std::string text;
    receipt::HiddenBytes hidden;
  };
  // Keeps what the library emits, in order. The text is copied because a string_view does not own
  // its bytes.
  struct Sink final : receipt::CommandSink {
    void Take(int32_t SequenceNumber, std::string_view text, receipt::HiddenBytes hidden) override {
      written.push_back({SequenceNumber, std::string(text), hidden});
    }
    std::vector<Written> written;
  };
  const char* texts[] = {"Tea", "Bread"};
  const char* texts2[] = {"", "pack 6"};
  const int32_t tax_groups[] = {'B', 0xC1};
  const int64_t quantities[] = {20000, 15000};
  const int64_t prices[] = {15000, 125000};
  const int64_t discounts[] = {0, 25000};
  // The 1 after each array is its highest index, not its length, so there are two items.
  // Quantities come before prices.
  const receipt::ItemArrays items{texts, 1, texts2, 1, tax_groups, 1, quantities, 1, prices, 1, discounts, 1};
  struct Case {
    const char* name;
    receipt::ReceiptRequest::Kind kind;
    int64_t PaymentP, PaymentD;
    std::vector<Type> types;
    std::vector<std::pair<char, int64_t>> payments;
    Receipt::Kind read_as;
  };
  // The request names the P payment first, but the library writes D before P, and the expected
  // lists follow the written order.
  const Case cases[] = {
      {"regular, both payments", receipt::ReceiptRequest::Kind::kRegular, 205000, 50000,
       {Type::kOpening, Type::kItem, Type::kItem, Type::kPayment, Type::kPayment, Type::kClosing},
       {{'D', 50000}, {'P', 205000}}, Receipt::Kind::kRegular},
      {"regular, nothing paid", receipt::ReceiptRequest::Kind::kRegular, 0, 0,
       {Type::kOpening, Type::kItem, Type::kItem, Type::kNothingPaid, Type::kClosing}, {}, Receipt::Kind::kRegular},
      {"storno", receipt::ReceiptRequest::Kind::kStorno, 0, 0,
       {Type::kOpening, Type::kItem, Type::kItem, Type::kRefundTotal, Type::kClosing}, {}, Receipt::Kind::kStorno},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const receipt::ReceiptRequest request{c.kind, c.PaymentP, c.PaymentD, 1, items};
    const receipt::ReceiptSettings settings{"4826", "the test", ',', {}};
    // Receives the reason for a refusal, which the assertion below prints; refusal refers to it,
    // so it has to be declared first.
    receipt::FixedText<512> why;
    receipt::Refusal refusal(why);
    const std::optional<receipt::CheckedReceipt> checked = receipt::CheckReceipt(request, settings, refusal);
    ASSERT_TRUE(checked) << why.View();
    Sink sink;
    receipt::EmitReceipt(*checked, sink);

    std::vector<RollCommand> commands;
    for (const Written& written : sink.written) {
      commands.push_back(Command(static_cast<uint8_t>(written.SequenceNumber), written.text));
      const ByteSpan span = PasswordSpan(commands.back().command);
      // A command without a password gives an empty span, whose place means nothing, so only its
      // length is compared with the library's. For an opening both must agree.
      EXPECT_EQ(span.begin, span.Empty() ? 0 : written.hidden.offset) << written.text;
      EXPECT_EQ(span.end - span.begin, written.hidden.length) << written.text;
    }
    const auto entries = Rolled(commands);
    ASSERT_EQ(entries.size(), 1u);
    const Receipt& receipt = std::get<Receipt>(entries[0]);
    EXPECT_EQ(receipt.kind, c.read_as);
    EXPECT_TRUE(receipt.complete);
    std::vector<Type> types;
    std::vector<std::pair<char, int64_t>> payments;
    for (const ReceiptLine& line : receipt.lines) {
      types.push_back(line.type);
      if (line.type == Type::kPayment) payments.emplace_back(line.payment_type, line.paid);
      if (line.type == Type::kOpening) {
        EXPECT_TRUE(line.well_formed);
      }
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(payments, c.payments);
    // The comparison of types above is not fatal, so this guards the two indexes below against a
    // receipt with fewer lines.
    ASSERT_GE(receipt.lines.size(), 3u);
    const ReceiptLine& tea = receipt.lines[1];
    const ReceiptLine& bread = receipt.lines[2];
    EXPECT_EQ(tea.text, (Bytes{'T', 'e', 'a'}));
    EXPECT_EQ(tea.tax_group, 'B');
    EXPECT_EQ(tea.price, 15000);
    EXPECT_EQ(tea.quantity, 20000);
    // A discount of 0 in the request is written as no discount at all, and so reads back as absent
    // rather than as zero.
    EXPECT_EQ(tea.discount, std::nullopt);
    EXPECT_EQ(bread.text2, (Bytes{'p', 'a', 'c', 'k', ' ', '6'}));
    EXPECT_EQ(bread.tax_group, 0xC1);
    EXPECT_EQ(bread.price, 125000);
    EXPECT_EQ(bread.quantity, 15000);
    EXPECT_EQ(bread.discount, 25000);
  }
}

// Bytes outside a frame have no frame to say where a command starts: the
// opening is found by its shape, and nothing else is masked.
TEST(StrayBytes, AnOpeningAmongThemShowsNoPassword) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* shown;
  };
  // The shape is "01" or "U1", a comma, four digits and a comma. In "001," the match starts at the
  // second zero. "1,7391,1" lacks the start and "01,739,1" has three digits, so both stay
  // readable. Two openings back to back are both masked.
  const Case cases[] = {
      {"the SOH lost", ",-01,7391,1\x05", "2c 2d 30 31 2c ** ** ** ** 2c 31 05"},
      {"a storno opening alone", "U1,0000,1", "55 31 2c ** ** ** ** 2c 31"},
      {"two openings", "01,7391,1U1,7391,1", "30 31 2c ** ** ** ** 2c 31 55 31 2c ** ** ** ** 2c 31"},
      {"noise before it", "AB\x16" "001,7391,1", "41 42 16 30 30 31 2c ** ** ** ** 2c 31"},
      {"no opening", "AB\x16", "41 42 16"},
      {"an item line with digits", "1,7391,1", "31 2c 37 33 39 31 2c 31"},
      {"not four digits", "01,739,1", "30 31 2c 37 33 39 2c 31"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShowStrayHex(Bytes(c.bytes.begin(), c.bytes.end())), c.shown);
  }
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    // The top bits of the first byte give the length: 0xD0 shifted right by 5 is 6, so two bytes.
    // A continuation byte in first place, or 0xF8 and above, gives 0.
    const size_t length = byte < 0x80           ? 1
                          : (byte >> 5) == 0x6  ? 2
                          : (byte >> 4) == 0xE  ? 3
                          : (byte >> 3) == 0x1E ? 4
                                                : 0;
    // Checked before the loop below reads on, so a sequence cut off at the end of the text is
    // refused without reading past it.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Whatever bytes a client sends, the paper roll reads them without fault and
// writes valid JSON and UTF-8; the commands are biased towards the bytes
// that the item and payment lines are made of.
TEST(PaperRoll, AnyBytesGiveValidJsonAndText) {
  // Besides the characters of the commands' forms this holds bytes that are hard to show: 0x98,
  // which Windows-1251 leaves unassigned, control bytes, and the quote and backslash that JSON
  // must escape.
  static constexpr char kLikely[] =
      "15UV80\t*,-.09"
      "\x98\x00\x01\xcf\xc2\"\\";
  // The length is given because a string made from the pointer alone would end at the zero byte;
  // the 1 taken off is the literal's own terminator.
  const std::string likely(kLikely, sizeof kLikely - 1);  // the zero byte included
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // A fresh generator for each seed, so the seed in a failure message is enough to repeat that
    // round alone.
    std::mt19937 random(seed);
    std::vector<RollCommand> commands;
    for (int n = 0; n < 8; ++n) {
      std::string text;
      const auto length = 1 + random() % 40;
      for (uint32_t i = 0; i < length; ++i) {
        // Three bytes in four come from the likely ones, the rest from the full range.
        text += random() % 4 ? likely[random() % likely.size()] : static_cast<char>(random());
      }
      // Makes the first command read as an opening, so that the following ones land inside a
      // receipt. The length is at least 1, so there is a byte to replace.
      if (n == 0) text[0] = '0';
      // About one command in five is marked as refused, to reach that rendering too.
      commands.push_back(Command(static_cast<uint8_t>(45 + n), text, random() % 5 != 0));
    }
    for (const RollEntry& entry : Rolled(commands)) {
      EXPECT_EQ(json::ParseJson(RenderRollJson(entry)).error, "") << "seed " << seed;
      EXPECT_TRUE(IsUtf8(RenderRollText(entry, Clock))) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace sim
