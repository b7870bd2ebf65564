/*
 * Rebuilds from a journal record what a person needs to see of a receipt. AccountOf lists the
 * recorded commands with their fates and, where the records may stop short, runs the stored
 * document through EmitReceipt into RemadeCommands, which appends the commands not recorded.
 * ReadClerkReceipt reads the same document into items, payments and a total in exact integers, and
 * DecimalText writes such integers as text.
 */
#include "api/receipt_account.h"

#include "cp1251.h"
#include "json.h"
#include "receipt_document.h"

namespace serve {

namespace {

// The commands of a receipt as the library makes them, from `skip` on.
class RemadeCommands final : public receipt::CommandSink {
 public:
  RemadeCommands(std::size_t skip, CommandFate fate, std::vector<AccountedCommand>& commands)
      : skip_(skip), fate_(fate), commands_(commands) {}
  void Take(int32_t SequenceNumber, std::string_view text, receipt::HiddenBytes hidden) override {
    // Counts every command, including those passed over: with 3 recorded, positions 0 to 2 are
    // dropped and the fourth command is the first one appended.
    if (position_++ < skip_) return;
    commands_.push_back({SequenceNumber, ShownCommandText(text, hidden), fate_, {}, {}});
  }

 private:
  const std::size_t skip_;
  const CommandFate fate_;
  std::vector<AccountedCommand>& commands_;
  std::size_t position_ = 0;
};

AccountedCommand Accounted(const CommandOutcome& command) {
  // The result decides first; `written` matters only for a command that failed, where it tells an
  // unanswered command from one that did not go out whole.
  const CommandFate fate = command.result == 0 ? CommandFate::kAccepted
                           : command.written   ? CommandFate::kNoAcceptableReply
                                               : CommandFate::kNotWhole;
  return {command.SequenceNumber, command.text, fate, command.result == 0 ? std::string() : command.reason,
          command.result == 0 ? command.status_hex : std::string()};
}

std::string Decoded(const std::string& bytes) {
  return cp1251::DecodeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

constexpr int64_t kScaleStep = 10000;  // from ten-thousandths to hundred-millionths

}  // namespace

OutcomeAccount AccountOf(const JournalReceipt& receipt, const receipt::ReceiptSettings& settings) {
  OutcomeAccount account;
  for (const CommandOutcome& command : receipt.commands) account.commands.push_back(Accounted(command));
  // A receipt that ended recorded every command it sent (none, when its
  // port did not open); one in doubt did not, and an operator's decision,
  // which makes a receipt settled as printed kPrinted, does not tell which.
  CommandFate rest = CommandFate::kNotKnownSent;
  // A settled receipt skips the switch whatever its state, so its unrecorded commands stay
  // kNotKnownSent.
  if (!receipt.resolution) {
    switch (receipt.state) {
      case ReceiptState::kPrinted:
      case ReceiptState::kIncomplete:
      case ReceiptState::kPortUnavailable: return account;
      case ReceiptState::kQueued:
      case ReceiptState::kPrinting: rest = CommandFate::kNotYetSent; break;
      case ReceiptState::kInDoubt: break;
    }
  }
  // Made again as the receipt library makes them, read and checked once
  // with the settings it is printed with, as a POST is.
  const json::ParseResult parsed = json::ParseJson(receipt.receipt_json);
  const receipt_document::CheckedReading reading =
      parsed.error.empty() ? receipt_document::ReadCheckedReceipt(parsed.value, settings)
                           : receipt_document::CheckedReading{};
  if (!reading.document) {
    // The recorded commands stay in the account; only the list's end is unknown, and ClosingFate
    // then gives no answer.
    account.whole = false;
    return account;
  }
  // The skip count is copied before EmitReceipt runs, so the commands appended to account.commands
  // do not shift it.
  RemadeCommands remade(receipt.commands.size(), rest, account.commands);
  receipt::EmitReceipt(reading.document->checked(), remade);
  return account;
}

std::optional<CommandFate> ClosingFate(const OutcomeAccount& account) {
  // Without the whole list the last entry may be some earlier command, not the closing.
  if (!account.whole || account.commands.empty()) return std::nullopt;
  return account.commands.back().fate;
}

bool ReadClerkReceipt(std::string_view receipt_json, ClerkReceipt& out) {
  const receipt_document::Reading reading = receipt_document::ReadReceipt(receipt_json);
  if (!reading.error.empty()) return false;
  const receipt_document::Receipt& document = reading.receipt;
  // Cleared only after the document was read, so a failed reading leaves the caller's `out` as it
  // was.
  out = {};
  out.refund = document.kind == receipt_document::Receipt::Kind::kStorno;
  out.PaymentP = document.PaymentP;
  out.PaymentD = document.PaymentD;
  out.total = 0;
  for (std::size_t k = 0; k < document.ItemCount(); ++k) {
    ClerkItem item{Decoded(document.ItemText(k)), Decoded(document.ItemText2(k)), document.Quantity(k),
                   document.Price(k), document.Discount(k), std::nullopt};
    // A price of 12.50 (125000) times a quantity of 2 (20000) gives 2500000000; a discount of 1.00
    // (10000) scaled by kScaleStep is 100000000, leaving 2400000000, which is 24.00 in
    // hundred-millionths.
    int64_t product = 0, discount = 0, amount = 0;
    if (!__builtin_mul_overflow(item.price, item.quantity, &product) &&
        !__builtin_mul_overflow(item.discount, kScaleStep, &discount) &&
        !__builtin_sub_overflow(product, discount, &amount)) {
      item.amount = amount;
    }
    // One amount that does not fit, or a sum that overflows, empties the total for good: later
    // items find it empty and add nothing, so no partial sum is shown.
    if (!item.amount || (out.total && __builtin_add_overflow(*out.total, *item.amount, &*out.total))) {
      out.total.reset();
    }
    out.items.push_back(std::move(item));
  }
  return true;
}

std::string DecimalText(int64_t value, int scale, int least, char mark) {
  // The magnitude unsigned, so that the lowest value has one too.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const auto places = static_cast<std::size_t>(scale);
  std::string digits = std::to_string(magnitude);
  // Pads so that a digit is left before the mark: 5 at scale 4 becomes 00005, split into 0 and
  // 0005. The value 2975000 needs no padding and splits into 297 and 5000, which a `least` of 2
  // trims to 297.50.
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  const std::string whole = digits.substr(0, digits.size() - places);
  std::string decimals = digits.substr(digits.size() - places);
  while (decimals.size() > static_cast<std::size_t>(least) && decimals.back() == '0') decimals.pop_back();
  std::string text = (value < 0 ? "-" : "") + whole;
  // With `least` 0 a whole number loses all its decimals, and the mark is then left out too.
  if (!decimals.empty()) text += mark + decimals;
  return text;
}

}  // namespace serve
