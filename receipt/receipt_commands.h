// From the arguments of a receipt call to the printer commands of the
// receipt, or to the reason it must not be printed. The whole receipt is
// checked first, so that it goes out whole or not at all; its commands are
// then made one at a time in a fixed area and handed to a sink. Nothing here
// takes memory from the heap.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "command_grammar.h"
#include "text_area.h"

namespace receipt {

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

// One receipt call's arguments.
struct ReceiptRequest {
  enum class Kind { kRegular, kStorno };
  Kind kind;
  int64_t PaymentP;  // regular receipt only
  int64_t PaymentD;  // regular receipt only
  int32_t LastItem;
  ItemArrays items;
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

// Where the commands of a receipt go, one at a time and in order. `text` is
// the command text, followed in its area by a zero byte; it lives only for
// the call of Take.
class CommandSink {
 public:
  virtual void Take(int32_t SequenceNumber, std::string_view text, HiddenBytes hidden) = 0;

 protected:
  CommandSink() = default;
  ~CommandSink() = default;
  CommandSink(const CommandSink&) = default;
  CommandSink& operator=(const CommandSink&) = default;
};

class CheckedReceipt;

// Why CheckReceipt refused a receipt: the reason in the library's words,
// appended to `reason`, and the item it is about (its index in the arrays)
// when it is about one. Each door names the item its own way: the library's
// own line counts from 0 (AppendRefusal), a receipt document from 1.
struct Refusal {
  static constexpr int64_t kNoItem = -1;
  explicit Refusal(TextArea& reason_area) noexcept : reason(reason_area) {}
  TextArea& reason;
  int64_t item = kNoItem;
};

// Whether the receipt may be printed: the receipt with the settings it
// passed with, or nothing and `refusal` says why. Every limit is checked
// here, before anything is sent.
std::optional<CheckedReceipt> CheckReceipt(const ReceiptRequest& request, const ReceiptSettings& settings,
                                           Refusal& refusal);

// `refusal` as the library's messages word it ("item 0: the item line is
// 221 bytes, ..."), appended to `why`.
void AppendRefusal(const Refusal& refusal, TextArea& why);

// A receipt that CheckReceipt passed, and the settings it passed with: what
// may be sent without a second check. Only CheckReceipt makes one. It points
// where the request and the settings point (the item arrays, the password's
// text), which must outlive it.
class CheckedReceipt {
 public:
  const ReceiptRequest& request() const { return request_; }
  const ReceiptSettings& settings() const { return settings_; }

 private:
  friend std::optional<CheckedReceipt> CheckReceipt(const ReceiptRequest&, const ReceiptSettings&, Refusal&);
  CheckedReceipt(const ReceiptRequest& request, const ReceiptSettings& settings)
      : request_(request), settings_(settings) {}

  ReceiptRequest request_;
  ReceiptSettings settings_;
};

// Hands the commands of a receipt that CheckReceipt accepted to `sink`, in
// the forms of command_grammar.h, with the settings it passed with:
// regular: opening, item lines, the payment lines that apply, "8"; storno:
// opening, item lines, refund total, "V".
void EmitReceipt(const CheckedReceipt& receipt, CommandSink& sink);

// The sequence number that follows `previous`, passing over every value whose
// low 8 bits cannot be sent as SEQ (wire::IsUsableSequenceByte): a zero byte
// ends the request text, and the printer echoes SEQ into its reply, where a
// byte the reply reader acts on would put every later reply out of step.
int32_t NextSequenceNumber(int32_t previous);

// Whether `byte` may stand as the tax group of an item line: it sits between
// the second text and the price, so a control byte would cut or garble the
// line, and a digit, '-', '.', ',' or '*' would run into the amounts.
bool IsUsableTaxGroupByte(uint8_t byte);

// Appends to `why` the reason the tax-group value `TaxGroup` (whose low 8
// bits are the byte) cannot be sent, with what to pass instead, and returns
// false; returns true and appends nothing when it can be sent.
bool CheckTaxGroup(int32_t TaxGroup, TextArea& why);

}  // namespace receipt
