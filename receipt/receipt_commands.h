// From the arguments of a receipt call to the whole list of printer commands
// of the receipt, or to the reason it must not be printed. Every limit is
// checked here, before anything is sent, so that a receipt goes out whole or
// not at all.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace receipt {

// A run of bytes of a command text that must never be shown: the operator
// password in an opening command.
struct HiddenBytes {
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct Command {
  int32_t SequenceNumber;
  std::string text;
  HiddenBytes hidden = {};
};

// The six parallel item arrays as the host passes them: each a pointer and
// the index of its last element (-1 when empty). A null text element is an
// empty text.
struct ItemArrays {
  const char* const* ItemText;
  int32_t ItemTextHigh;
  const char* const* ItemText2;
  int32_t ItemText2High;
  const int32_t* TaxGroup;
  int32_t TaxGroupHigh;
  const int64_t* Quantity;
  int32_t QuantityHigh;
  const int64_t* Price;
  int32_t PriceHigh;
  const int64_t* Discount;
  int32_t DiscountHigh;
};

struct ReceiptSettings {
  std::string_view OperatorPassword;
  // Where the password came from; named when it is refused, never the value.
  std::string_view OperatorPasswordOrigin;
  char DecimalSeparator;
  // Why the settings refuse every receipt (a settings file that cannot be
  // read); empty when they do not.
  std::string_view Refusal = {};
};

struct ReceiptCommands {
  std::vector<Command> commands;
  // Why the receipt must not be printed; empty when it may.
  std::string refusal;
};

// Regular receipt: opening, item lines, the payment lines that apply, "8".
ReceiptCommands BuildRegularReceipt(int64_t PaymentP, int64_t PaymentD, int32_t LastItem,
                                    const ItemArrays& items, const ReceiptSettings& settings);

// Storno receipt: opening, item lines, refund total, "V".
ReceiptCommands BuildStornoReceipt(int32_t LastItem, const ItemArrays& items,
                                   const ReceiptSettings& settings);

// The sequence number that follows `previous`, passing over every value whose
// low 8 bits cannot be sent as SEQ (wire::IsUsableSequenceByte): a zero byte
// ends the request text, and the printer echoes SEQ into its reply, where a
// byte the reply reader acts on would put every later reply out of step.
int32_t NextSequenceNumber(int32_t previous);

// Whether `byte` may stand as the tax group of an item line: it sits between
// the second text and the price, so a control byte would cut or garble the
// line, and a digit, '-', '.', ',' or '*' would run into the amounts.
bool IsUsableTaxGroupByte(uint8_t byte);

// Why the tax-group value `TaxGroup` (whose low 8 bits are the byte) cannot
// be sent, with what to pass instead; "" when it can.
std::string TaxGroupProblem(int32_t TaxGroup);

}  // namespace receipt
