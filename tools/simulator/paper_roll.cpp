#include "paper_roll.h"

#include <algorithm>
#include <string_view>

#include "command_grammar.h"
#include "command_text.h"
#include "cp1251.h"
#include "document_amount_text.h"
#include "json_line.h"

namespace sim {
namespace {

// The unsigned partner of WideAmount. FormatAmount needs it because the magnitude of the smallest
// WideAmount is one more than the largest positive one.
__extension__ typedef unsigned __int128 WideMagnitude;

using receipt::CodeOf;
using receipt::CommandForm;
using receipt::CommandKind;

// The widths count characters, not bytes, and are minimums: a longer text is never cut and pushes
// the rest of its line to the right. kLabelWidth adds 3 for the tax group between two spaces and 3
// for " = ", so it is 32 + 3 + 20 + 3 = 58.
constexpr size_t kDescriptionWidth = 32;
constexpr size_t kFactorsWidth = 20;  // "price × quantity"
constexpr size_t kAmountWidth = 12;
// Labels of payments and the total reach to where the item amounts start.
constexpr size_t kLabelWidth = kDescriptionWidth + 3 + kFactorsWidth + 3;

// The view points into `bytes` and must not outlive them. The test on `from` keeps the subtraction
// from wrapping: a command of one byte read from 1 gives an empty view.
std::string_view AsText(const Bytes& bytes, size_t from = 0) {
  return from >= bytes.size()
             ? std::string_view{}
             : std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, bytes.size() - from);
}

// Only finds where an amount may begin or end; "1-2" passes here and is left to ParseAmountText.
// The comma is left out on purpose, so that a quantity stops before the discount mark.
bool IsAmountByte(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

std::string Quoted(std::string_view text) { return "\"" + ShowText(Bytes(text.begin(), text.end())) + "\""; }

// Keeps the source, from which the line is later shown raw. Fields already filled stay too, such
// as a discount read before the price failed, so they mean nothing in a kOther line.
ReceiptLine Other(ReceiptLine line, std::string note) {
  line.type = ReceiptLine::Type::kOther;
  line.note = std::move(note);
  return line;
}

// "1" TEXT "\t" TEXT2 TAX PRICE "*" QUANTITY [",-" DISCOUNT], as
// receipt/command_grammar.h has it. The first tab ends TEXT and the last "*"
// ends PRICE. PRICE is the run of amount bytes before the "*"; when that run
// is no amount, or leaves no byte for TAX, its first byte is taken as a digit
// TAX. So a digit as tax group is read right only after an empty TEXT2.
ReceiptLine ReadItem(ReceiptLine line) {
  // For the data "Tea", a tab, "A2.50*3,-0.5", `head` becomes "A2.50" and `tail` "3,-0.5". The
  // views are still read in the arguments of calls that move `line` away, so they need a byte
  // container whose buffer survives a move, as that of a std::vector does.
  const std::string_view data = AsText(line.source.command, 1);
  const size_t tab = data.find(receipt::kItemTextEnd);
  if (tab == std::string_view::npos) return Other(std::move(line), "item line without a tab");
  const std::string_view after = data.substr(tab + 1);
  const size_t star = after.rfind(receipt::kQuantityMark);
  if (star == std::string_view::npos) return Other(std::move(line), "item line without \"*\" after the price");
  const std::string_view head = after.substr(0, star);
  const std::string_view tail = after.substr(star + 1);

  // In "3,-0.5" the run ends at the comma, so the quantity is "3". An empty tail gives an empty
  // text, which is no amount.
  const size_t quantity_end =
      static_cast<size_t>(std::find_if_not(tail.begin(), tail.end(), IsAmountByte) - tail.begin());
  std::optional<int64_t> quantity = ParseAmountText(tail.substr(0, quantity_end), ".");
  if (!quantity)
    return Other(std::move(line), "item quantity " + Quoted(tail.substr(0, quantity_end)) + " is not an amount");
  const std::string_view rest = tail.substr(quantity_end);
  if (!rest.empty()) {
    // Whatever follows the quantity must be a discount to its very end. The "-" belongs to the
    // mark, so ",-0.5" is stored as the positive count 5000.
    if (!rest.starts_with(receipt::kDiscountMark))
      return Other(std::move(line), "item line goes on after the quantity with " + Quoted(rest));
    const std::string_view discount = rest.substr(receipt::kDiscountMark.size());
    line.discount = ParseAmountText(discount, ".,");
    if (!line.discount) return Other(std::move(line), "item discount " + Quoted(discount) + " is not an amount");
  }

  // Walks back from the "*" to the start of the price: "A2.50" gives 1. Reaching 0 means that no
  // byte is left for the tax group, so the first attempt at a price is skipped.
  size_t price_start = head.size();
  while (price_start > 0 && IsAmountByte(head[price_start - 1])) --price_start;
  std::optional<int64_t> price;
  if (price_start > 0) price = ParseAmountText(head.substr(price_start), ".");
  // The second attempt gives the first digit to the tax group: "12.50" becomes group "1" and price
  // "2.50". With a byte in front, "x12.50" succeeds at the first attempt as group "x" and price
  // "12.50". The size test comes first, so that an empty run is not read past its end.
  if (!price && price_start + 1 < head.size() && head[price_start] >= '0' && head[price_start] <= '9') {
    price = ParseAmountText(head.substr(price_start + 1), ".");
    ++price_start;
  }
  // Past this point price_start is at least 1: the first attempt needs it above 0 and the second
  // raises it. The reads of head[price_start - 1] below depend on that.
  if (!price) return Other(std::move(line), "item line without tax group and price before \"*\"");

  line.type = ReceiptLine::Type::kItem;
  line.text = Bytes(data.begin(), data.begin() + static_cast<long>(tab));
  line.text2 = Bytes(head.begin(), head.begin() + static_cast<long>(price_start - 1));
  line.tax_group = static_cast<uint8_t>(head[price_start - 1]);
  line.price = *price;
  line.quantity = *quantity;
  // Widened before multiplying, since the product of two int64_t values may not fit in one. Both
  // factors count ten-thousandths, so the product counts units of 10^-8: 2.50 × 3 is 25000 × 30000
  // = 750000000, shown as 7.5. The discount is not taken off, here or in the receipt's total.
  line.amount = static_cast<WideAmount>(*price) * *quantity;
  return line;
}

// A command of the payments' code: the refund total and the nothing-paid
// line are their heads alone, a payment line its head and an amount.
ReceiptLine ReadPayment(ReceiptLine line) {
  const std::string_view text = AsText(line.source.command);
  // The first form that fits decides, so the order of the table matters where one head begins with
  // another.
  for (const CommandForm& form : receipt::kCommandForms) {
    if (form.head[0] != receipt::kPaymentCode) continue;
    if (form.rest == CommandForm::Rest::kNothing) {
      // Needs the whole command to equal the head; with bytes after it the search goes on to the
      // other forms.
      if (text != form.head) continue;
      // Every form of this code without data that is not the refund total counts as nothing paid.
      // A new form of that sort would need its own case here.
      line.type = form.kind == CommandKind::kRefundTotal ? ReceiptLine::Type::kRefundTotal
                                                         : ReceiptLine::Type::kNothingPaid;
      return line;
    }
    if (!text.starts_with(form.head)) continue;
    const std::string_view paid = text.substr(form.head.size());
    std::optional<int64_t> amount = ParseAmountText(paid, ".,");
    // A head that fits but has a bad amount ends the search, so the note names the amount and not
    // the head.
    if (!amount) return Other(std::move(line), "payment amount " + Quoted(paid) + " is not an amount");
    line.type = ReceiptLine::Type::kPayment;
    line.payment_type = receipt::PaymentTypeOf(form);
    line.paid = *amount;
    return line;
  }
  // No form fitted, and this only picks the more telling note. The substr cannot throw, because
  // ReadReceiptLine comes here only with a command that has its code byte.
  if (!text.substr(1).starts_with(receipt::kPaidWord))
    return Other(std::move(line), "command \"5\" that is neither a payment line nor the refund total");
  return Other(std::move(line), "payment line without \" \\tD\" or \" \\tP\"");
}

// For prices, quantities, discounts and payments. Products and totals must go through FormatAmount
// with kLineDecimals instead, or they would show 10000 times too large.
std::string Currency(int64_t value) { return FormatAmount(value, kCurrencyDecimals); }

// Characters of UTF-8 text, for the columns.
size_t Characters(const std::string& text) {
  // Skips the UTF-8 continuation bytes, those of the form 10xxxxxx. "×" is two bytes and counts
  // once; plain byte lengths would shift the columns of Cyrillic texts.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

std::string Pad(std::string text, size_t width) {
  const size_t characters = Characters(text);
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

std::string Right(const std::string& text, size_t width) {
  const size_t characters = Characters(text);
  return characters < width ? std::string(width - characters, ' ') + text : text;
}

// The number is a uint8_t, so three places hold even the largest, 255.
std::string Seq(const ReceiptLine& line) { return Right(std::to_string(line.source.seq), 3); }

std::string NotPrinted(const ReceiptLine& line) {
  return line.source.carried_out ? std::string() : "   [not printed: " + line.source.answer + "]";
}

std::string RawCommand(const ReceiptLine& line) {
  const Bytes& command = line.source.command;
  return "\"" + ShowCommandText(command) + "\" [" + ShowCommandHex(command, 0, command.size()) + "]";
}

// Gives the content alone; the sequence number, the mark for a line not printed and the line end
// come from RenderRollText. The switch has no default, so a compiler that warns about unhandled
// enum values points here when a type is added.
std::string DescribeLine(const ReceiptLine& line) {
  switch (line.type) {
    case ReceiptLine::Type::kOpening: {
      // Reading the first byte needs no test, as only a command with a code byte becomes an
      // opening. The same holds for a closing below.
      const bool storno = line.source.command[0] == CodeOf(CommandKind::kStornoOpening);
      return std::string(storno ? "Storno opening" : "Opening") + ", operator password " + std::string(kPasswordMask) +
             (line.well_formed ? "" : ", data not of the form 1,<password>,1: " + RawCommand(line));
    }
    case ReceiptLine::Type::kItem: {
      std::string description = ShowText(line.text);
      if (!line.text2.empty()) description += " | " + ShowText(line.text2);
      std::string text = Pad(description, kDescriptionWidth) + " " + ShowText(&line.tax_group, 1) + " " +
                         Right(Currency(line.price) + " × " + Currency(line.quantity), kFactorsWidth) + " = " +
                         Right(FormatAmount(line.amount, kLineDecimals), kAmountWidth);
      if (line.discount) text += "   discount " + Currency(*line.discount);
      return text;
    }
    case ReceiptLine::Type::kPayment:
      return Pad(std::string("Paid ") + line.payment_type, kLabelWidth) + Right(Currency(line.paid), kAmountWidth);
    case ReceiptLine::Type::kNothingPaid:
      return "Nothing paid";
    case ReceiptLine::Type::kRefundTotal:
      return "Refund total";
    case ReceiptLine::Type::kClosing:
      // Data after a closing code does not stop the command from closing the receipt; it is only
      // shown.
      return std::string("Closed with \"") + static_cast<char>(line.source.command[0]) + "\"" +
             (line.source.command.size() > 1 ? ", data " + RawCommand(line) : "");
    case ReceiptLine::Type::kOther:
      return line.note + ": " + RawCommand(line);
  }
  return {};
}

// Why a finished receipt is not complete; nothing when it is.
std::vector<std::string> Shortcomings(const Receipt& receipt) {
  // Finish derives `complete` from this list and Summary prints it, so the flag and the text
  // cannot disagree. `end` must be set before the call, and the lines must not be empty.
  std::vector<std::string> why;
  const ReceiptLine& opening = receipt.lines.front();
  if (!opening.source.carried_out) why.push_back("the printer did not carry out the opening");
  switch (receipt.end) {
    case Receipt::End::kNextOpening:
      why.push_back("no closing before the next opening");
      break;
    case Receipt::End::kStop:
      why.push_back("no closing before the simulator stopped");
      break;
    case Receipt::End::kClosing: {
      // With this end the last line is the closing, because Take appends it before it calls
      // Finish.
      const ReceiptLine& closing = receipt.lines.back();
      const bool storno_code = closing.source.command[0] == CodeOf(CommandKind::kStornoClosing);
      // Either closing code ends either kind of receipt, and a mismatch is reported here. A storno
      // receipt closed with "8" compares false with true and gets the second message.
      if (storno_code != (receipt.kind == Receipt::Kind::kStorno)) {
        why.push_back(storno_code ? "closed with \"V\", the closing of a storno receipt"
                                  : "closed with \"8\", the closing of a regular receipt");
      }
      if (!closing.source.carried_out) why.push_back("the printer did not carry out the closing");
      break;
    }
  }
  return why;
}

std::string Summary(const Receipt& receipt) {
  std::string text;
  // The text is empty only for the first reason, which therefore gets the prefix; later ones are
  // joined with "; ".
  for (const std::string& reason : Shortcomings(receipt)) text += (text.empty() ? "INCOMPLETE: " : "; ") + reason;
  return text.empty() ? "complete" : text;
}

// In the order of ReceiptLine::Type.
const char* LineName(ReceiptLine::Type type) {
  // Indexed by the enum's value, so a type that is added or moved must be changed here too, or
  // lines get a wrong name or a read past the end.
  static constexpr const char* kNames[] = {"opening",      "item",    "payment", "nothing_paid",
                                           "refund_total", "closing", "other"};
  return kNames[static_cast<size_t>(type)];
}

// The command as it stands, after the members that `json` holds already.
JsonLine RawJson(const ReceiptLine& line, JsonLine json = {}) {
  const Bytes& command = line.source.command;
  json.Integer("seq", line.source.seq)
      .Text("code", cp1251::DecodeToUtf8(command.data(), 1))
      .Text("text", MaskedUtf8(command));
  // An opening never stands here, so no password is in these bytes.
  json.Text("command_hex", PasswordSpan(command).Empty() ? ToHex(command) : std::string());
  // The note is empty for a command that was understood but came outside a receipt.
  json.Text("note", line.note).Bool("printed", line.source.carried_out);
  return json;
}

std::string TextOf(const Bytes& bytes) { return cp1251::DecodeToUtf8(bytes.data(), bytes.size()); }

// A receipt line as its list in the receipt's JSON holds it: the SEQ, what
// the line says, and whether it was printed.
JsonLine LineJson(const ReceiptLine& line) {
  JsonLine json;
  json.Integer("seq", line.source.seq);
  switch (line.type) {
    case ReceiptLine::Type::kItem:
      json.Text("text", TextOf(line.text))
          .Text("text2", TextOf(line.text2))
          .Text("tax_group", cp1251::DecodeToUtf8(&line.tax_group, 1))
          .Text("price", Currency(line.price))
          .Text("quantity", Currency(line.quantity))
          .TextOrNull("discount", line.discount ? std::optional(Currency(*line.discount)) : std::nullopt)
          .Text("amount", FormatAmount(line.amount, kLineDecimals));
      break;
    case ReceiptLine::Type::kPayment:
      json.Text("type", std::string(1, line.payment_type)).Text("amount", Currency(line.paid));
      break;
    case ReceiptLine::Type::kNothingPaid:
      // Null rather than "0", so that a reader can tell this line from a payment of zero.
      json.Text("type", "none").Null("amount");
      break;
    case ReceiptLine::Type::kClosing:
      json.Text("code", std::string(1, static_cast<char>(line.source.command[0])));
      break;
    // An opening and a refund total have no members of their own in the switch. A kOther line of a
    // receipt goes through RawJson instead.
    default:
      break;
  }
  json.Bool("printed", line.source.carried_out);
  if (line.type == ReceiptLine::Type::kItem) json.Text("answer", line.source.answer);
  if (line.type == ReceiptLine::Type::kOpening) json.Bool("well_formed", line.well_formed);
  return json;
}

std::string ReceiptJson(const Receipt& receipt) {
  // The lists below part the lines by type and lose their order among each other; `seqs` keeps the
  // order received, with the opening and the closing in it.
  std::vector<int64_t> seqs;
  std::vector<JsonLine> items, payments, refunds, other;
  std::optional<JsonLine> closing;
  for (const ReceiptLine& line : receipt.lines) {
    seqs.push_back(line.source.seq);
    if (line.type == ReceiptLine::Type::kItem) items.push_back(LineJson(line));
    if (line.type == ReceiptLine::Type::kPayment || line.type == ReceiptLine::Type::kNothingPaid) {
      payments.push_back(LineJson(line));
    }
    if (line.type == ReceiptLine::Type::kRefundTotal) refunds.push_back(LineJson(line));
    // At most one line gets here, since Take finishes the receipt at its first closing. It stays
    // unset for a receipt that ended in another way.
    if (line.type == ReceiptLine::Type::kClosing) closing = LineJson(line);
    if (line.type == ReceiptLine::Type::kOther) other.push_back(RawJson(line));
  }
  const ReceiptLine& opening = receipt.lines.front();

  JsonLine json;
  json.Text("kind", receipt.kind == Receipt::Kind::kRegular ? "regular" : "storno")
      .Bool("complete", receipt.complete)
      .Text("end", receipt.end == Receipt::End::kClosing       ? "closing"
                   : receipt.end == Receipt::End::kNextOpening ? "next_opening"
                                                               : "stop")
      .Seconds("opened_t", opening.source.t)
      .Seconds("ended_t", receipt.ended_t)
      .Integers("seqs", seqs)
      .Object("opening", LineJson(opening))
      .Objects("items", items)
      .Objects("payments", payments)
      .Objects("refund_totals", refunds)
      .ObjectOrNull("closing", closing)
      .Objects("other", other)
      .TextOrNull("total", receipt.total ? std::optional(FormatAmount(*receipt.total, kLineDecimals)) : std::nullopt);
  return json.Finish();
}

}  // namespace

std::optional<int64_t> ParseAmountText(std::string_view text, std::string_view separators) {
  // The tools' one reader of Currency texts takes "." alone; a comma that
  // may stand for it is read as one.
  std::string dotted(text);
  if (separators.find(',') != std::string_view::npos) std::replace(dotted.begin(), dotted.end(), ',', '.');
  const document_amount_text::ParsedAmount parsed = document_amount_text::ParseAmount(dotted);
  if (!parsed.error.empty()) return std::nullopt;
  return parsed.value;
}

std::string FormatAmount(WideAmount value, int decimals) {
  // Below, 1 is added before negating and again in the unsigned type, so the negation never
  // overflows: -1 gives -(0) + 1 = 1.
  const bool negative = value < 0;
  // The magnitude of the smallest value does not fit; a product of two
  // Currency values never comes near it, a sum is checked by its caller.
  WideMagnitude magnitude = negative ? static_cast<WideMagnitude>(-(value + 1)) + 1 : static_cast<WideMagnitude>(value);
  std::string digits;
  // The body runs at least once, so zero still gives the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  const size_t places = static_cast<size_t>(decimals);
  // Leaves at least one digit before the point: 5 with 4 decimals becomes "00005", then "0" and
  // "0005", then "0.0005". Zeros are trimmed from the fraction alone, so 100000 stays "10".
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = negative ? "-" + whole : whole;
  if (!fraction.empty()) text += "." + fraction;
  return text == "-0" ? "0" : text;
}

ReceiptLine ReadReceiptLine(const RollCommand& command) {
  ReceiptLine line;
  line.source = command;
  // Must come before the code byte is read. Past it, the first byte alone picks the reader.
  if (command.command.empty()) return Other(std::move(line), "empty command");
  const Bytes& bytes = command.command;
  const char code = static_cast<char>(bytes[0]);
  if (receipt::IsOpeningCode(code)) {
    line.type = ReceiptLine::Type::kOpening;
    // The code, then "1," a password without a comma ",1".
    const std::string_view data = AsText(bytes, 1);
    const size_t fields = receipt::kBeforePassword.size() + receipt::kAfterPassword.size();
    // The strict size test asks for at least one password byte and keeps the two parts from
    // sharing a comma: "1,1" starts with "1," and ends with ",1" but has 3 bytes, not more than 4.
    // An opening that fails the test is still an opening and starts a receipt.
    line.well_formed = data.size() > fields && data.starts_with(receipt::kBeforePassword) &&
                       data.ends_with(receipt::kAfterPassword) &&
                       data.substr(receipt::kBeforePassword.size(), data.size() - fields)
                               .find(receipt::kOpeningFieldSeparator) == std::string_view::npos;
    return line;
  }
  if (code == CodeOf(CommandKind::kItem)) return ReadItem(std::move(line));
  if (code == receipt::kPaymentCode) return ReadPayment(std::move(line));
  if (receipt::IsClosingCode(code)) {
    line.type = ReceiptLine::Type::kClosing;
    return line;
  }
  return Other(std::move(line), "unknown command");
}

void PaperRoll::Take(const RollCommand& command) {
  ReceiptLine line = ReadReceiptLine(command);
  if (line.type == ReceiptLine::Type::kOpening) {
    // The open receipt must go to the sink first, because emplace destroys it. An opening that the
    // printer did not carry out ends it just the same.
    if (open_) Finish(Receipt::End::kNextOpening, command.t);
    open_.emplace();
    open_->kind = command.command[0] == CodeOf(CommandKind::kStornoOpening) ? Receipt::Kind::kStorno
                                                                             : Receipt::Kind::kRegular;
    open_->lines.push_back(std::move(line));
    return;
  }
  if (!open_) {
    sink_(line);
    return;
  }
  // Noted before the line is moved into the receipt. A closing that was not carried out also ends
  // the receipt, which then counts as incomplete.
  const bool closing = line.type == ReceiptLine::Type::kClosing;
  open_->lines.push_back(std::move(line));
  if (closing) Finish(Receipt::End::kClosing, command.t);
}

void PaperRoll::Stop(double t) {
  // Finish empties open_, so a second call does nothing.
  if (open_) Finish(Receipt::End::kStop, t);
}

void PaperRoll::Finish(Receipt::End end, double t) {
  // Needs an open receipt, which the callers make sure of. `end` is set before Shortcomings, which
  // reads it.
  Receipt& receipt = *open_;
  receipt.end = end;
  receipt.ended_t = t;
  receipt.complete = Shortcomings(receipt).empty();
  WideAmount total = 0;
  bool in_range = true;
  for (const ReceiptLine& line : receipt.lines) {
    if (line.type == ReceiptLine::Type::kItem && line.source.carried_out) {
      // After the first overflow `total` holds a wrapped value, so nothing more is added and the
      // receipt's total stays unset. A receipt without printed items gets the total 0, not none.
      in_range = in_range && !__builtin_add_overflow(total, line.amount, &total);
    }
  }
  if (in_range) receipt.total = total;
  // The sink sees a temporary RollEntry that lasts only for the call, so it must copy what it
  // keeps. open_ is emptied afterwards, so the receipt still counts as open while the sink runs.
  sink_(receipt);
  open_.reset();
}

std::string RenderRollText(const RollEntry& entry, const std::function<std::string(double)>& clock) {
  if (const auto* line = std::get_if<ReceiptLine>(&entry)) {
    // A kOther line gets no type name, as its note already says what it is.
    return "--- outside a receipt, " + clock(line->source.t) + ": " + Seq(*line) + "  " +
           (line->type == ReceiptLine::Type::kOther ? std::string() : std::string(LineName(line->type)) + " ") +
           DescribeLine(*line) + NotPrinted(*line) + "\n";
  }
  const Receipt& receipt = std::get<Receipt>(entry);
  const ReceiptLine& opening = receipt.lines.front();
  std::string text = std::string("=== ") +
                     (receipt.kind == Receipt::Kind::kStorno ? "STORNO RECEIPT (refund)" : "REGULAR RECEIPT") +
                     " === " + clock(opening.source.t) + "\n";
  for (const ReceiptLine& line : receipt.lines) {
    text += "  " + Seq(line) + "  " + DescribeLine(line) + NotPrinted(line) + "\n";
  }
  // The seven spaces match the two, the three-place number and the two in front of each line
  // above, so the total stands in the column of the item amounts.
  text += "       " + Pad("Total of the items", kLabelWidth) +
          (receipt.total ? Right(FormatAmount(*receipt.total, kLineDecimals), kAmountWidth)
                         : std::string("(beyond what can be added up)")) +
          "\n";
  text += "=== " + Summary(receipt) + " === " + clock(receipt.ended_t) + "\n";
  return text;
}

std::string RenderRollJson(const RollEntry& entry) {
  if (const auto* receipt = std::get_if<Receipt>(&entry)) return ReceiptJson(*receipt);
  const ReceiptLine& line = std::get<ReceiptLine>(entry);
  JsonLine json;
  // The command stays raw even when it was understood: an item outside a receipt gets its type
  // name here but no separate price or quantity.
  json.Text("kind", "outside").Seconds("t", line.source.t).Text("line", LineName(line.type));
  return RawJson(line, json).Finish();
}

}  // namespace sim
