// The receipt commands as the printer takes them: each command's code, the
// fixed words it starts with and its sequence number, the fields of an
// opening and of an item line, and where the operator password stands. The
// receipt library writes its commands from this (receipt_commands.cpp), the
// trace masks the password by it, and the simulator reads receipts back
// with it, so that none of them can read a command otherwise than it is
// written. Constants only: a tool uses it without the library's code.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <string_view>

namespace receipt {

// What a command of a receipt is, in the order of kCommandForms.
enum class CommandKind : uint8_t {
  kRegularOpening,
  kStornoOpening,
  kItem,
  kPaymentD,
  kPaymentP,
  kNothingPaid,
  kRefundTotal,
  kRegularClosing,
  kStornoClosing,
};

// The SequenceNumber of a command that takes the counter's next number
// (NextSequenceNumber) instead of a fixed one.
inline constexpr int32_t kCountedSequenceNumber = 0;

struct CommandForm {
  CommandKind kind;
  // What every such command text starts with: its code and, for the lines
  // of code '5', the fixed words.
  std::string_view head;
  // What follows the head: nothing, an amount, or the opening's or the item
  // line's fields (below).
  enum class Rest : uint8_t { kNothing, kAmount, kOpening, kItem } rest;
  int32_t SequenceNumber;
};

// The opening takes 45; the items count on from it. The regular closing
// always travels with these fixed numbers, whatever the count; a storno
// receipt's refund total and closing go on counting. The words are
// Windows-1251 bytes, written as escapes so that no source encoding can
// change them: "5Платил \tD", "5Платил \tP", "5Платил\t", "5Вратено\t".
inline constexpr CommandForm kCommandForms[] = {
    {CommandKind::kRegularOpening, "0", CommandForm::Rest::kOpening, 45},
    {CommandKind::kStornoOpening, "U", CommandForm::Rest::kOpening, 45},
    {CommandKind::kItem, "1", CommandForm::Rest::kItem, kCountedSequenceNumber},
    {CommandKind::kPaymentD, "5\xCF\xEB\xE0\xF2\xE8\xEB \tD", CommandForm::Rest::kAmount, 38},
    {CommandKind::kPaymentP, "5\xCF\xEB\xE0\xF2\xE8\xEB \tP", CommandForm::Rest::kAmount, 36},
    {CommandKind::kNothingPaid, "5\xCF\xEB\xE0\xF2\xE8\xEB\t", CommandForm::Rest::kNothing, 36},
    {CommandKind::kRefundTotal, "5\xC2\xF0\xE0\xF2\xE5\xED\xEE\t", CommandForm::Rest::kNothing, kCountedSequenceNumber},
    {CommandKind::kRegularClosing, "8", CommandForm::Rest::kNothing, 37},
    {CommandKind::kStornoClosing, "V", CommandForm::Rest::kNothing, kCountedSequenceNumber},
};

constexpr const CommandForm& FormOf(CommandKind kind) { return kCommandForms[static_cast<std::size_t>(kind)]; }

constexpr char CodeOf(CommandKind kind) { return FormOf(kind).head[0]; }

constexpr bool IsOpeningCode(char code) {
  return code == CodeOf(CommandKind::kRegularOpening) || code == CodeOf(CommandKind::kStornoOpening);
}

constexpr bool IsClosingCode(char code) {
  return code == CodeOf(CommandKind::kRegularClosing) || code == CodeOf(CommandKind::kStornoClosing);
}

// The code of the payment lines, the nothing-paid line and the refund total.
inline constexpr char kPaymentCode = CodeOf(CommandKind::kPaymentD);
// "Платил", the word of the payment lines and the nothing-paid line after
// their code.
inline constexpr std::string_view kPaidWord = "\xCF\xEB\xE0\xF2\xE8\xEB";

// A payment line's type letter ('D' or 'P'), the last byte of its head.
constexpr char PaymentTypeOf(const CommandForm& form) { return form.head.back(); }

// The opening: its code, then "1," the operator password ",1".
inline constexpr char kOpeningFieldSeparator = ',';
inline constexpr std::string_view kBeforePassword = "1,";
inline constexpr std::string_view kAfterPassword = ",1";
// Where the password starts in an opening's command text.
inline constexpr std::size_t kPasswordOffset = 1 + kBeforePassword.size();

// A run of bytes of a command text that must never be shown: the operator
// password in an opening command.
struct HiddenBytes {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The place of a password of `length` bytes in an opening.
constexpr HiddenBytes PasswordPlace(std::size_t length) { return {kPasswordOffset, length}; }

// How each hidden byte shows: as this character in a text, and as two of
// them where the bytes are shown in hexadecimal.
inline constexpr char kHiddenByteMark = '*';
inline constexpr std::string_view kHiddenByteHex = "**";

// The item line: its code, TEXT, kItemTextEnd, TEXT2, the tax-group byte,
// PRICE, kQuantityMark, QUANTITY, and kDiscountMark DISCOUNT when the
// discount is above zero.
inline constexpr char kItemTextEnd = '\t';
inline constexpr char kQuantityMark = '*';
inline constexpr std::string_view kDiscountMark = ",-";

namespace command_grammar_checks {

constexpr bool FormsInOrder() {
  for (std::size_t i = 0; i < sizeof kCommandForms / sizeof kCommandForms[0]; ++i) {
    if (static_cast<std::size_t>(kCommandForms[i].kind) != i || kCommandForms[i].head.empty()) return false;
  }
  return true;
}

constexpr bool PaidWordAfterCode(CommandKind kind) {
  return CodeOf(kind) == kPaymentCode && FormOf(kind).head.substr(1).starts_with(kPaidWord);
}

}  // namespace command_grammar_checks

static_assert(command_grammar_checks::FormsInOrder(), "kCommandForms: one form per CommandKind, in its order");
static_assert(command_grammar_checks::PaidWordAfterCode(CommandKind::kPaymentD) &&
                  command_grammar_checks::PaidWordAfterCode(CommandKind::kPaymentP) &&
                  command_grammar_checks::PaidWordAfterCode(CommandKind::kNothingPaid),
              "the payment lines and the nothing-paid line start with the code and kPaidWord");
static_assert(CodeOf(CommandKind::kRefundTotal) == kPaymentCode, "the refund total shares the payments' code");
static_assert(kBeforePassword.back() == kOpeningFieldSeparator && kAfterPassword.front() == kOpeningFieldSeparator,
              "the password is the opening's field between two separators");

}  // namespace receipt
