// The operator's page as a clerk reads it: how each command of a receipt
// fared and what the page then says; the receipt's items, total and
// payments from its document; which receipts the overview says need a
// person; and the till's local time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "api/api_page.h"
#include "api/receipt_account.h"

namespace serve {
namespace {

// Shared by both tests that build receipt pages and accounts. The first value is one the page must
// keep to itself: the cut-off case below checks that "4826" is nowhere in the page, even though
// AccountOf and ReceiptPage are given it.
const receipt::ReceiptSettings kSettings{"4826", "the desk's settings", '.'};

// Tea, 2 x 1.50, paid 3.00 with P: four commands, as the printer takes them.
constexpr const char* kTea =
    R"({"items":[{"price":"1.50","quantity":"2","tax_group":"B","text":"Tea"}],"kind":"regular","payments":{"P":"3.00"}})";

// The outcome of a command that went out and was answered. The 0 and the final true are what set
// it apart from NoReply below, which has -1 there and passes on its own written flag.
CommandOutcome Accepted(int32_t SequenceNumber, std::string text) {
  return {SequenceNumber, std::move(text), 0, "808182838485", "", "", true};
}
// One helper for both kinds of failure. With written true the expected fate is kNoAcceptableReply,
// with false it is kNotWhole. The words chosen here come back as the row's reason and are looked
// for in the page, in Macedonian as "нема одговор", so rewording them breaks those checks.
CommandOutcome NoReply(int32_t SequenceNumber, std::string text, bool written) {
  return {SequenceNumber, std::move(text), -1, "", "", written ? "no reply" : "not written", written};
}

// The document defaults to kTea, so the commands a case leaves out can be worked out from it. The
// time is the one the last test expects to see converted, and no resolution is set until Settled
// adds one.
JournalReceipt Receipt(ReceiptState state, std::vector<CommandOutcome> commands, std::string document = kTea) {
  return {"sale-7", "2026-12-23T21:50:01.123Z", 1, std::move(document), state, std::move(commands), std::nullopt};
}

// Works on its own copy and leaves the state as it was, so the caller has to pair them: the cases
// use kPrinted with a decision of printed, and kInDoubt with a decision of not printed.
JournalReceipt Settled(JournalReceipt receipt, bool printed) {
  receipt.resolution = Resolution{printed, "", "2026-12-23T22:00:00.000Z"};
  return receipt;
}

// Pins the zone so that times on a page don't depend on the machine running the tests. TZ belongs
// to the whole process, and this fixture doesn't put the old value back.
class LocalZone : public ::testing::Test {
 protected:
  // The default argument is needed because TEST_F builds the fixture without arguments. The call
  // to tzset makes the C library take up the changed TZ before any local time is worked out.
  explicit LocalZone(const char* zone = "UTC") {
    setenv("TZ", zone, 1);
    tzset();
  }
};

// What a command's row holds: its number, text and fate.
struct Row {
  // Rows are matched by position and not by this number, which doesn't simply count up: the
  // payment after item 46 is 36.
  int32_t SequenceNumber;
  std::string text;
  CommandFate fate;
  std::string reason;
};

using OutcomeAccountOfAReceipt = LocalZone;

// Each case is checked twice from the same journal receipt: first the rows AccountOf returns, then
// the wording of the page ReceiptPage builds.
TEST_F(OutcomeAccountOfAReceipt, EachCommandAndTheClosingAsTheRecordsTellThem) {
  // The four commands of kTea in sending order. Their texts and numbers must equal what is made
  // from the document, because the cut-off cases leave some out and still expect them. The
  // document's price 1.50 becomes 1.5 in the item, and its payment 3.00 becomes P3.
  const CommandOutcome opening = Accepted(45, "01,****,1");
  const CommandOutcome item = Accepted(46, "1Tea\tB1.5*2");
  const CommandOutcome payment = Accepted(36, "5Платил \tP3");
  const CommandOutcome closing = Accepted(37, "8");
  // One journal receipt with the rows and wording expected of it. The name is added to each
  // failure message, since all cases run in one loop.
  const struct {
    const char* name;
    JournalReceipt receipt;
    std::vector<Row> rows;
    // Whether the rows account for the entire receipt. Rows made from the document count, so a
    // cut-off receipt is still whole; with the document "{}" the rest can't be worked out and it
    // is false. A port that did not open gives no rows and is whole too.
    bool whole;
    // Pieces of the page's HTML that must be present and must be absent. The absent ones matter as
    // much: a settled receipt, for instance, must not offer the form again.
    std::vector<std::string> said, not_said;
  } cases[] = {
      {"printed", Receipt(ReceiptState::kPrinted, {opening, item, payment, closing}),
       {{45, "01,****,1", CommandFate::kAccepted, ""},
        {46, "1Tea\tB1.5*2", CommandFate::kAccepted, ""},
        {36, "5Платил \tP3", CommandFate::kAccepted, ""},
        {37, "8", CommandFate::kAccepted, ""}},
       true,
       {"Printed: the printer accepted every command, the closing too.",
        "<p id=\"closing\" class=\"good\">The closing (the last command) went out and the printer accepted it.</p>"},
       {"What to do", "<form"}},
      // The printer went silent after the item line: the payment got no
      // reply, and the closing never went out whole.
      {"incomplete, the closing not written",
       Receipt(ReceiptState::kIncomplete,
               {opening, item, NoReply(36, "5Платил \tP3", true), NoReply(37, "8", false)}),
       {{45, "01,****,1", CommandFate::kAccepted, ""},
        {46, "1Tea\tB1.5*2", CommandFate::kAccepted, ""},
        {36, "5Платил \tP3", CommandFate::kNoAcceptableReply, "no reply"},
        {37, "8", CommandFate::kNotWhole, "not written"}},
       true,
       {"Not printed whole: the printer did not accept every command.",
        "<p id=\"closing\" class=\"bad\">The closing (the last command) did not go out whole.</p>",
        "the printer may still hold this receipt open, its items on the paper with no total and no fiscal end",
        "This receipt is never printed again under its id: a post of the same id is answered with this outcome.",
        "If the receipt came out whole, with its total and its fiscal end, the sale is printed: there is nothing "
        "more to do, and do not post it again.",
        "first finish or cancel the receipt the printer holds open, as the printer's manual says",
        "post the sale again under a new id.",
        "<td class=\"fate\">went out, no acceptable reply: no reply</td>",
        "<td class=\"fate\">did not go out whole: not written</td>"},
       {"Sent whole", "<form", "the same id again, and it is printed anew"}},
      {"incomplete, a middle reply missing, the closing accepted",
       Receipt(ReceiptState::kIncomplete, {opening, NoReply(46, "1Tea\tB1.5*2", true), payment, closing}),
       {{45, "01,****,1", CommandFate::kAccepted, ""},
        {46, "1Tea\tB1.5*2", CommandFate::kNoAcceptableReply, "no reply"},
        {36, "5Платил \tP3", CommandFate::kAccepted, ""},
        {37, "8", CommandFate::kAccepted, ""}},
       true,
       {"The closing (the last command) went out and the printer accepted it.",
        "The printer accepted the closing, but not every command before it",
        "This receipt is never printed again under its id", "If it did not, post the sale again under a new id."},
       {"holds open", "<form"}},
      // Killed after the item line's reply: the payment and the closing
      // are made again from the document, as the library sends them.
      {"in doubt, cut off after the item line", Receipt(ReceiptState::kInDoubt, {opening, item}),
       {{45, "01,****,1", CommandFate::kAccepted, ""},
        {46, "1Tea\tB1.5*2", CommandFate::kAccepted, ""},
        {36, "5Платил \tP3", CommandFate::kNotKnownSent, ""},
        {37, "8", CommandFate::kNotKnownSent, ""}},
       true,
       {"In doubt: the service stopped while printing this receipt.",
        "No record says that the closing (the last command) went out: it may have, or not.",
        "<tr class=\"not_known\"><td>36</td><td><code>5Платил <span class=\"tab\" title=\"tab\">&rarr;</span>P3"
        "</code></td><td class=\"fate\">not known to have gone out</td>",
        "first clear the receipt the printer may hold open", "press “not printed”: the point of sale may post the "
        "same id again, and it is printed anew.",
        "<form class=\"settle\" method=\"get\""},
       {"4826"}},
      // An operator's decision tells nothing of the commands.
      {"settled as printed after a cut", Settled(Receipt(ReceiptState::kPrinted, {opening}), true),
       {{45, "01,****,1", CommandFate::kAccepted, ""},
        {46, "1Tea\tB1.5*2", CommandFate::kNotKnownSent, ""},
        {36, "5Платил \tP3", CommandFate::kNotKnownSent, ""},
        {37, "8", CommandFate::kNotKnownSent, ""}},
       true,
       {"Settled as printed by an operator.", "No record says that the closing (the last command) went out",
        "<p id=\"next\">It is never sent again: a post of the same id is answered with this receipt.</p>"},
       {"went out and the printer accepted it", "<form", "What to do"}},
      {"settled as not printed", Settled(Receipt(ReceiptState::kInDoubt, {opening, item}), false),
       {{45, "01,****,1", CommandFate::kAccepted, ""},
        {46, "1Tea\tB1.5*2", CommandFate::kAccepted, ""},
        {36, "5Платил \tP3", CommandFate::kNotKnownSent, ""},
        {37, "8", CommandFate::kNotKnownSent, ""}},
       true,
       {"Settled as not printed by an operator.",
        "The point of sale may post the same id again, and it is printed anew; once it has, this page shows the new "
        "attempt."},
       {"In doubt:", "<form", "What to do"}},
      {"in doubt, its document unreadable", Receipt(ReceiptState::kInDoubt, {opening}, "{}"),
       {{45, "01,****,1", CommandFate::kAccepted, ""}},
       false,
       {"whether its closing went out cannot be told", "No record tells which commands followed these",
        "The receipt's document cannot be read from the journal."},
       {}},
      {"the port did not open", Receipt(ReceiptState::kPortUnavailable, {}), {}, true,
       {"Not printed: the port did not open, and nothing was sent.", "No command went out.",
        "another program may hold the port", "the point of sale posts the same ids again"},
       {"id=\"closing\"", "<form"}},
  };
  for (const auto& c : cases) {
    // Recorded outcomes come first and keep their fate. For a receipt in doubt or settled, the
    // commands missing after them follow as kNotKnownSent: with opening and item recorded, rows 36
    // and 37 are added. For kPortUnavailable nothing is added, though the document is readable.
    const OutcomeAccount account = AccountOf(c.receipt, kSettings);
    EXPECT_EQ(account.whole, c.whole) << c.name;
    // Must be an ASSERT, as the loop below indexes both lists up to the expected size. A mismatch
    // ends the whole test, so the later cases don't run.
    ASSERT_EQ(account.commands.size(), c.rows.size()) << c.name;
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      EXPECT_EQ(account.commands[k].SequenceNumber, c.rows[k].SequenceNumber) << c.name << " " << k;
      EXPECT_EQ(account.commands[k].text, c.rows[k].text) << c.name << " " << k;
      EXPECT_EQ(account.commands[k].fate, c.rows[k].fate) << c.name << " " << k;
      EXPECT_EQ(account.commands[k].reason, c.rows[k].reason) << c.name << " " << k;
    }
    const std::string page = ReceiptPage(PageLanguage::kEnglish, c.receipt, kSettings);
    // The match is on exact text with its markup, so a changed word, class or id in the English
    // page shows up here.
    for (const std::string& said : c.said) EXPECT_NE(page.find(said), std::string::npos) << c.name << ": " << said;
    for (const std::string& hidden : c.not_said) {
      EXPECT_EQ(page.find(hidden), std::string::npos) << c.name << ": " << hidden;
    }
    // A tab is never shown as a space.
    EXPECT_EQ(page.find("1Tea B1.5"), std::string::npos) << c.name;
  }
  // The same in Macedonian.
  const std::string cut = ReceiptPage(PageLanguage::kMacedonian,
                                      Receipt(ReceiptState::kIncomplete, {opening, item, NoReply(36, "5Платил \tP3", true),
                                                                          NoReply(37, "8", false)}),
                                      kSettings);
  // The reason recorded as "no reply" and the tab's title have to be translated too, not only the
  // sentences around them.
  for (const char* said : {"Затворањето на сметката (последната команда) не излезе цело.",
                           "Оваа сметка никогаш не се печати повторно под својата ознака",
                           "испратете ја продажбата повторно под нова ознака.", "излезе, без прифатлив одговор: нема одговор",
                           "title=\"табулатор\""}) {
    EXPECT_NE(cut.find(said), std::string::npos) << said;
  }
}

// Reads each document into exact scaled integers and prints them back. A discount is an amount off
// the line and not a percentage: 150 x 2 = 300, less 15.00, gives 285.00, and with 12.50 the total
// is 297.50.
TEST(ReceiptAsAClerkReadsIt, ItemsTotalAndPayments) {
  const struct {
    const char* name;
    const char* document;
    // True for the kind "storno". That document has no payments at all, which must read as zero
    // payments and not as a failure.
    bool refund;
    // The amount is price times quantity less discount, with nothing rounded: 0.3333 x 3.001 is
    // 1.0002333, and adding 0.00000001 for the screw gives 1.00023331.
    std::vector<std::vector<std::string>> items;  // text, text2, quantity, price, discount, amount
    const char* total;
    // Payments are read as they stand and needn't match the total: in the case with both, 65.00
    // and 50.00 are paid against 160.00.
    const char* paid_p;
    const char* paid_d;
  } cases[] = {
      {"a discount", R"({"kind":"regular","payments":{"P":"297.5"},"items":[
         {"text":"Кафе","text2":"мелено 200 г","tax_group":"B","price":"150","quantity":"2","discount":"15.00"},
         {"text":"Шеќер","tax_group":"B","price":"12.5","quantity":"1"}]})",
       false,
       {{"Кафе", "мелено 200 г", "2", "150.00", "15.00", "285.00"}, {"Шеќер", "", "1", "12.50", "0.00", "12.50"}},
       "297.50", "297.50", "0.00"},
      {"both payments", R"({"kind":"regular","payments":{"P":"65.00","D":"50.00"},"items":[
         {"text":"Чај","text2":"зелен","tax_group":"B","price":"12.50","quantity":"2"},
         {"text":"Кафе","tax_group":66,"price":"150","quantity":"1","discount":"15.00"}]})",
       false, {{"Чај", "зелен", "2", "12.50", "0.00", "25.00"}, {"Кафе", "", "1", "150.00", "15.00", "135.00"}},
       "160.00", "65.00", "50.00"},
      {"a storno", R"({"kind":"storno","items":[{"text":"Tea","tax_group":"B","price":"1.5","quantity":"2"}]})",
       true, {{"Tea", "", "2", "1.50", "0.00", "3.00"}}, "3.00", "0.00", "0.00"},
      {"ten-thousandths exactly", R"({"kind":"regular","payments":{"P":"0.0001"},"items":[
         {"text":"Screw","tax_group":"B","price":"0.0001","quantity":"0.0001"},
         {"text":"Wire","tax_group":"B","price":"0.3333","quantity":"3.001"}]})",
       false,
       {{"Screw", "", "0.0001", "0.0001", "0.00", "0.00000001"}, {"Wire", "", "3.001", "0.3333", "0.00", "1.0002333"}},
       "1.00023331", "0.0001", "0.00"},
      {"no items", R"({"kind":"regular","payments":{},"items":[]})", false, {}, "0.00", "0.00", "0.00"},
  };
  for (const auto& c : cases) {
    // A fresh object for each document, so nothing read in one case can carry over into the next.
    ClerkReceipt receipt;
    ASSERT_TRUE(ReadClerkReceipt(c.document, receipt)) << c.name;
    EXPECT_EQ(receipt.refund, c.refund) << c.name;
    ASSERT_EQ(receipt.items.size(), c.items.size()) << c.name;
    for (std::size_t k = 0; k < c.items.size(); ++k) {
      const ClerkItem& item = receipt.items[k];
      // The numbers given to DecimalText are the decimals the integer holds and the fewest to
      // show. Quantity 2 is held as 20000 and shows as "2" with a minimum of 0; price 150 shows as
      // "150.00" with 2. Further digits stay when they aren't zero, as in 0.0001. Amounts hold 8
      // decimals, being products of two values with 4.
      const std::vector<std::string> shown = {item.text, item.text2, DecimalText(item.quantity, 4, 0, '.'),
                                              DecimalText(item.price, 4, 2, '.'), DecimalText(item.discount, 4, 2, '.'),
                                              item.amount ? DecimalText(*item.amount, 8, 2, '.') : "none"};
      EXPECT_EQ(shown, c.items[k]) << c.name << " item " << k + 1;
    }
    // Checked before the value is used below. A receipt with no items has a total of zero, which
    // is not the same as having no total.
    ASSERT_TRUE(receipt.total.has_value()) << c.name;
    EXPECT_EQ(DecimalText(*receipt.total, 8, 2, '.'), c.total) << c.name;
    EXPECT_EQ(DecimalText(receipt.PaymentP, 4, 2, '.'), c.paid_p) << c.name;
    EXPECT_EQ(DecimalText(receipt.PaymentD, 4, 2, '.'), c.paid_d) << c.name;
  }
  // The page: the amounts with the language's decimal mark, a payment only
  // when above 0, a refund's none.
  const std::string sale = ReceiptPage(PageLanguage::kMacedonian, Receipt(ReceiptState::kPrinted, {}, cases[0].document),
                                       kSettings);
  // These items come from the document alone, as the receipt is given no commands. The Macedonian
  // page writes a decimal comma, the English one below a point.
  for (const char* said : {"<p id=\"kind\">Продажба</p>", "<td>Кафе<br><span class=\"text2\">мелено 200 г</span></td>",
                           "<td class=\"number\">150,00</td><td class=\"number\">15,00</td><td class=\"number\">285,00",
                           "<dd id=\"total\">297,50</dd>", "<dd id=\"payment-p\">297,50</dd>"}) {
    EXPECT_NE(sale.find(said), std::string::npos) << said;
  }
  // This sale paid nothing with D, so its row is left out and not shown as 0,00.
  EXPECT_EQ(sale.find("payment-d"), std::string::npos);
  const std::string refund = ReceiptPage(PageLanguage::kEnglish, Receipt(ReceiptState::kPrinted, {}, cases[2].document),
                                         kSettings);
  EXPECT_NE(refund.find("<p id=\"kind\">Refund (storno)</p>"), std::string::npos);
  EXPECT_NE(refund.find("<dd id=\"total\">3.00</dd>"), std::string::npos);
  EXPECT_EQ(refund.find("payment-"), std::string::npos);
  // Amounts that no int64 holds are shown as unknown, never wrapped.
  ClerkReceipt huge;
  // Reading still succeeds: 900000000000000 held with 4 decimals is 9 x 10^18, just under the
  // int64 limit of about 9.22 x 10^18. Only the product of the two is too large.
  ASSERT_TRUE(ReadClerkReceipt(R"({"kind":"regular","payments":{},"items":[
      {"text":"Gold","tax_group":"B","price":"900000000000000","quantity":"900000000000000"}]})",
                               huge));
  EXPECT_FALSE(huge.items[0].amount.has_value());
  // One item without an amount leaves the whole total unknown, so no partial sum is passed off as
  // the total.
  EXPECT_FALSE(huge.total.has_value());
  // The lowest int64 has no positive counterpart in that type, so simply negating it before taking
  // the digits would overflow.
  EXPECT_EQ(DecimalText(INT64_MIN, 4, 2, '.'), "-922337203685477.5808");
  // The whole part is 0 and can't carry the sign, so the minus has to be written separately, and
  // the zeros after the mark have to be filled in.
  EXPECT_EQ(DecimalText(-5, 4, 2, ','), "-0,0005");
}

// Every summary gets the same time, so the order the test relies on can come only from the
// position in the list.
ReceiptSummary Summary(std::string id, ReceiptState state, std::optional<Resolution> resolution = std::nullopt) {
  return {std::move(id), "2026-12-23T10:00:00.000Z", state, std::move(resolution)};
}

// Only a kPrinted receipt without a resolution starts the count afresh. After it, unsettled
// incomplete and port-unavailable receipts are gathered in two lists; a queued one, or one in
// doubt, goes into neither.
TEST(TheReceiptsThatNeedAPerson, AreThoseSinceTheLastThatPrinted) {
  using S = ReceiptState;
  const Resolution not_printed{false, "", "2026-12-23T11:00:00.000Z"};
  const Resolution printed{true, "", "2026-12-23T11:00:00.000Z"};
  const struct {
    const char* name;
    // The input runs oldest first but both results run newest first: x, q, y after the printed p
    // gives y, x. The older "old" is dropped because p came later.
    std::vector<ReceiptSummary> recent;  // oldest first
    std::vector<std::string> incomplete, port_unavailable;
  } cases[] = {
      {"nothing yet", {}, {}, {}},
      {"the last printed", {Summary("a", S::kIncomplete), Summary("b", S::kPrinted)}, {}, {}},
      {"two incomplete after a printed one",
       {Summary("old", S::kIncomplete), Summary("p", S::kPrinted), Summary("x", S::kIncomplete),
        Summary("q", S::kQueued), Summary("y", S::kIncomplete)},
       {"y", "x"}, {}},
      {"a till that never printed", {Summary("x", S::kIncomplete), Summary("u", S::kPortUnavailable)}, {"x"}, {"u"}},
      {"a port that keeps failing",
       {Summary("p", S::kPrinted), Summary("u1", S::kPortUnavailable), Summary("x", S::kIncomplete),
        Summary("u2", S::kPortUnavailable), Summary("u3", S::kPortUnavailable)},
       {"x"}, {"u3", "u2", "u1"}},
      // A receipt settled as printed by an operator is not the till
      // printing again, and one settled as not printed needs no one.
      {"settled ones passed over",
       {Summary("p", S::kPrinted), Summary("x", S::kIncomplete), Summary("s", S::kPrinted, printed),
        Summary("n", S::kInDoubt, not_printed), Summary("d", S::kInDoubt)},
       {"x"}, {}},
  };
  for (const auto& c : cases) {
    const SinceLastPrinted since = ReceiptsSinceLastPrinted(c.recent);
    // Comparing whole vectors checks the order as well as the ids.
    EXPECT_EQ(since.incomplete, c.incomplete) << c.name;
    EXPECT_EQ(since.port_unavailable, c.port_unavailable) << c.name;
  }
}

// Needs the time zone database on the machine to know Europe/Skopje, with its change between
// winter and summer time.
class InSkopje : public LocalZone {
 protected:
  InSkopje() : LocalZone("Europe/Skopje") {}
  // TZ outlives the fixture, so UTC is set again here for whatever test runs next in the same
  // process. It is UTC that is set, not the value from before the test.
  ~InSkopje() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// The offset is worked out for each moment and not once for the till: one second apart, 00:59:59
// UTC is 01:59:59 at +01:00 and 01:00:00 UTC is 03:00:00 at +02:00, as the local hour from 02:00
// is skipped.
TEST_F(InSkopje, TimesAreTheTillsLocalTimeWithItsOffset) {
  const struct {
    const char* utc;
    const char* local;
  } cases[] = {
      {"2026-12-23T21:50:01.123Z", "23.12.2026 22:50:01 (UTC+01:00)"},  // winter
      {"2026-07-14T09:05:59.999Z", "14.07.2026 11:05:59 (UTC+02:00)"},  // summer
      {"2026-12-31T23:30:00.000Z", "01.01.2027 00:30:00 (UTC+01:00)"},  // a new year locally
      {"2026-03-29T00:59:59.000Z", "29.03.2026 01:59:59 (UTC+01:00)"},  // the last second of winter time
      {"2026-03-29T01:00:00.000Z", "29.03.2026 03:00:00 (UTC+02:00)"},
      {"not a time", "not a time"},
  };
  // Milliseconds are cut off and not rounded, so 59.999 stays 59. Text that isn't a time comes
  // back unchanged.
  for (const auto& c : cases) EXPECT_EQ(LocalTimeText(c.utc), c.local) << c.utc;
  // On a page, with the UTC on hover.
  const std::string page = ReceiptPage(PageLanguage::kEnglish, Receipt(ReceiptState::kPrinted, {}), kSettings);
  // The datetime attribute keeps the journal's time with its milliseconds, while the title and the
  // visible text leave them out.
  EXPECT_NE(page.find("<dt>Received</dt><dd><time datetime=\"2026-12-23T21:50:01.123Z\" title=\"2026-12-23 21:50:01 "
                      "UTC\">23.12.2026 22:50:01 (UTC+01:00)</time></dd>"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace serve
