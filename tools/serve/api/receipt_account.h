// What the journal's records of a receipt tell a person at the till: how
// each command of the receipt fared, and the receipt itself (its items,
// total and payments) read back from the document it was printed from. The
// commands a receipt in doubt may not have sent are made again from its
// document by the receipt library's own EmitReceipt, so the page never
// holds a second copy of what a receipt sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_lines.h"
#include "receipt_commands.h"

namespace serve {

// How one command of a receipt fared, as its records say.
enum class CommandFate : uint8_t {
  kAccepted,           // it went out and the printer's reply was accepted
  kNoAcceptableReply,  // it went out whole and got no reply that could be accepted (`reason`)
  kNotWhole,           // it did not go out whole (`reason`)
  kNotKnownSent,       // a receipt in doubt: no record says that it went out; it may have
  kNotYetSent,         // a receipt queued or being printed: not sent yet
};

struct AccountedCommand {
  int32_t SequenceNumber = 0;
  std::string text;  // as ShownCommandText gives it: the password masked
  CommandFate fate = CommandFate::kAccepted;
  std::string reason;      // why no reply was accepted
  std::string status_hex;  // of an accepted reply
};

// Every command of a receipt, in its order, as far as the records tell.
struct OutcomeAccount {
  std::vector<AccountedCommand> commands;
  // False when the commands after those recorded cannot be told: a receipt
  // in doubt whose document cannot be read again.
  bool whole = true;
};

// The account of `receipt`: the commands recorded as they fared and, for a
// receipt in doubt, queued or printing, those that follow them (matched by
// their position) made again from its document with `settings`, those it is
// printed with.
OutcomeAccount AccountOf(const JournalReceipt& receipt, const receipt::ReceiptSettings& settings);

// The closing, the receipt's last command: how it fared, when the account
// is whole and has commands.
std::optional<CommandFate> ClosingFate(const OutcomeAccount& account);

// A receipt's document as a clerk reads it. Amounts are in ten-thousandths
// (Currency), line amounts and the total in hundred-millionths, which holds
// a price times a quantity exactly; none when they would not fit.
struct ClerkItem {
  std::string text, text2;  // UTF-8
  int64_t quantity = 0, price = 0, discount = 0;
  std::optional<int64_t> amount;  // price x quantity - discount
};
struct ClerkReceipt {
  bool refund = false;  // a storno receipt
  std::vector<ClerkItem> items;
  std::optional<int64_t> total;
  int64_t PaymentP = 0, PaymentD = 0;  // a regular receipt's
};

// `receipt_json` (a stored document) as a clerk reads it; false when it
// cannot be read.
bool ReadClerkReceipt(std::string_view receipt_json, ClerkReceipt& receipt);

// `value`, a count of 10^-`scale` units (4 or 8), as exact decimal text with
// at least `least` decimals and `mark` before them: "297.50", "0.00000001".
std::string DecimalText(int64_t value, int scale, int least, char mark);

}  // namespace serve
