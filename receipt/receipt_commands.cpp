#include "receipt_commands.h"

#include "amount_text.h"
#include "settings.h"
#include "wire.h"

namespace receipt {

namespace {

// The area of one command: its text and the zero that ends it.
constexpr std::size_t kCommandArea = wire::kMaxCommandText + 1;


// The view points into the host's own text, which must end in a zero byte and stay in place while
// the view is used.
std::string_view TextAt(const char* const* texts, int64_t k) {
  const char* text = texts[k];
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return {text, length};
}

// Whether the items can be read as the host described them; the reason
// goes to `why` when not.
bool CheckItemArrays(int32_t LastItem, const ItemArrays& items, Refusal& refusal) {
  TextArea& why = refusal.reason;
  if (LastItem < 0) return true;
  const struct {
    const char* name;
    const void* elements;
    int32_t high;
  } arrays[] = {
      {"ItemText", items.ItemText, items.ItemTextHigh},
      {"ItemText2", items.ItemText2, items.ItemText2High},
      {"TaxGroup", items.TaxGroup, items.TaxGroupHigh},
      {"Quantity", items.Quantity, items.QuantityHigh},
      {"Price", items.Price, items.PriceHigh},
      {"Discount", items.Discount, items.DiscountHigh},
  };
  for (const auto& array : arrays) {
    if (array.elements == nullptr && array.high >= 0) {
      refusal.item = 0;
      why.Append(array.name);
      why.Append(" is a null array although its last index is ");
      why.AppendDecimal(array.high);
      return false;
    }
    if (array.high < LastItem) {
      const int64_t missing = array.high < 0 ? 0 : int64_t{array.high} + 1;
      refusal.item = missing;
      why.Append(array.name);
      why.Append(" has no element ");
      why.AppendDecimal(missing);
      why.Append(" (its last index is ");
      why.AppendDecimal(array.high);
      why.Append(")");
      return false;
    }
  }
  return true;
}

// The pieces of item k's line (command_grammar.h): "1", ItemText, tab,
// ItemText2, tax-group byte, price "*" quantity, and ",-" discount when the
// discount is above zero. Both the check and the line are made from these,
// so that the length checked is the length sent.
struct ItemPieces {
  std::string_view text;
  std::string_view text2;
  char tax_group;
  char price[kMaxAmountText];
  std::size_t price_length;
  char quantity[kMaxAmountText];
  std::size_t quantity_length;
  char discount[kMaxAmountText];
  std::size_t discount_length;  // 0: no discount piece

  // Reads element k of all six arrays with no bounds check, so CheckItemArrays must have passed.
  // Setting each length also fills the matching text array. A discount of zero or less leaves
  // `discount` unfilled and its length 0, which is why the text is used only when the length is
  // above zero.
  ItemPieces(const ItemArrays& items, int64_t k, char separator)
      : text(TextAt(items.ItemText, k)),
        text2(TextAt(items.ItemText2, k)),
        tax_group(TaxGroupByte(items.TaxGroup[k])),
        price_length(WriteDottedAmountText(items.Price[k], separator, price)),
        quantity_length(WriteDottedAmountText(items.Quantity[k], separator, quantity)),
        discount_length(items.Discount[k] > 0 ? WriteAmountText(items.Discount[k], separator, discount) : 0) {}

  // Must add up exactly what Write appends; the three lone 1s are the tab, the tax-group byte and
  // the quantity mark. Texts of 5 and 3 bytes, a price of 4 and a quantity of 5 give
  // 1+5+1+3+1+4+1+5 = 21. Starting from a 64-bit value keeps the sum from wrapping where size_t
  // has 32 bits.
  uint64_t LineLength() const {
    return uint64_t{FormOf(CommandKind::kItem).head.size()} + text.size() + 1 + text2.size() + 1 + price_length +
           1 + quantity_length + (discount_length > 0 ? kDiscountMark.size() + discount_length : 0);
  }

  void Write(TextArea& line) const {
    line.Append(FormOf(CommandKind::kItem).head);
    line.Append(text);
    line.Append(kItemTextEnd);
    line.Append(text2);
    line.Append(tax_group);
    line.Append(std::string_view(price, price_length));
    line.Append(kQuantityMark);
    line.Append(std::string_view(quantity, quantity_length));
    if (discount_length > 0) {
      line.Append(kDiscountMark);
      line.Append(std::string_view(discount, discount_length));
    }
  }
};

bool CheckItemLines(int32_t LastItem, const ItemArrays& items, char separator, Refusal& refusal) {
  TextArea& why = refusal.reason;
  for (int64_t k = 0; k <= int64_t{LastItem}; ++k) {
    FixedText<256> tax_group;
    if (!CheckTaxGroup(items.TaxGroup[k], tax_group)) {
      refusal.item = k;
      why.Append(tax_group.View());
      return false;
    }
    const uint64_t length = ItemPieces(items, k, separator).LineLength();
    if (length > static_cast<uint64_t>(wire::kMaxCommandText)) {
      refusal.item = k;
      why.Append("the item line is ");
      why.AppendDecimal(static_cast<int64_t>(length));
      why.Append(" bytes, more than the printer's ");
      why.AppendDecimal(wire::kMaxCommandText);
      return false;
    }
  }
  return true;
}

// Sends one command made by `write` into the command area.
template <typename Write>
void Send(CommandSink& sink, int32_t SequenceNumber, Write&& write, HiddenBytes hidden = {}) {
  FixedText<kCommandArea> area;
  write(area);
  sink.Take(SequenceNumber, area.View(), hidden);
}

// A command that is its head alone, with its own number or, where the form
// counts, `counted`.
void SendWhole(CommandSink& sink, CommandKind kind, int32_t counted = kCountedSequenceNumber) {
  const CommandForm& form = FormOf(kind);
  // A form that counts needs `counted` from the caller: left out, the marker value itself would go
  // out as the number.
  const int32_t SequenceNumber = form.SequenceNumber == kCountedSequenceNumber ? counted : form.SequenceNumber;
  Send(sink, SequenceNumber, [&](TextArea& area) { area.Append(form.head); });
}

void SendPayment(CommandSink& sink, CommandKind kind, int64_t amount, char separator) {
  const CommandForm& form = FormOf(kind);
  Send(sink, form.SequenceNumber, [&](TextArea& area) {
    char text[kMaxAmountText];
    area.Append(form.head);
    // WriteAmountText fills `text` and returns its length while the view is being built; Append
    // reads the bytes only afterwards.
    area.Append(std::string_view(text, WriteAmountText(amount, separator, text)));
  });
}

// The opening and the item lines, numbered from the opening's on; returns
// the number that the following command would take from the counter.
int32_t EmitOpeningAndItems(const ReceiptRequest& request, const ReceiptSettings& settings, CommandSink& sink) {
  const CommandForm& opening = FormOf(request.kind == ReceiptRequest::Kind::kRegular ? CommandKind::kRegularOpening
                                                                                      : CommandKind::kStornoOpening);
  // The password's place is marked hidden so that no trace can show it.
  int32_t next = opening.SequenceNumber;
  Send(
      sink, next,
      [&](TextArea& area) {
        area.Append(opening.head);
        area.Append(kBeforePassword);
        area.Append(settings.OperatorPassword);
        area.Append(kAfterPassword);
      },
      PasswordPlace(settings.OperatorPassword.size()));
  // Stepping before the loop means that a receipt without items still returns the number after the
  // opening's.
  next = NextSequenceNumber(next);
  for (int64_t k = 0; k <= int64_t{request.LastItem}; ++k) {
    const ItemPieces pieces(request.items, k, settings.DecimalSeparator);
    Send(sink, next, [&](TextArea& area) { pieces.Write(area); });
    next = NextSequenceNumber(next);
  }
  return next;
}

// Exactly whether PaymentP + PaymentD is zero, without forming the sum.
bool PaymentsCancelOut(int64_t PaymentP, int64_t PaymentD) {
  // INT64_MIN is ruled out first because its negation does not fit in 64 bits; no PaymentP could
  // cancel it anyway.
  return PaymentD != INT64_MIN && PaymentP == -PaymentD;
}

}  // namespace

int32_t NextSequenceNumber(int32_t previous) {
  // Only the low byte is tested while the number itself keeps growing: after 255 comes 257 at the
  // earliest, as 256 has a zero low byte.
  int32_t next = previous + 1;
  while (!wire::IsUsableSequenceByte(static_cast<uint8_t>(next & 0xFF))) ++next;
  return next;
}

// The byte is unsigned so that letters from 0x80 up, such as 0xC1, are not taken for negative
// values below 0x20.
bool IsUsableTaxGroupByte(uint8_t byte) {
  if (byte < 0x20 || (byte >= '0' && byte <= '9')) return false;
  return byte != '-' && byte != '.' && byte != ',' && byte != '*';
}

bool CheckTaxGroup(int32_t TaxGroup, TextArea& why) {
  const auto byte = static_cast<uint8_t>(TaxGroupByte(TaxGroup));
  if (IsUsableTaxGroupByte(byte)) return true;
  // As unsigned, a negative value shows its full bit pattern: -256 is reported as 0xFFFFFF00 with
  // the byte 0x00.
  const auto unicode = static_cast<uint32_t>(TaxGroup);
  why.Append("TaxGroup ");
  why.AppendDecimal(TaxGroup);
  why.Append(" (0x");
  why.AppendHex(unicode, 1);
  why.Append(") gives the tax-group byte 0x");
  why.AppendHex(byte, 2);
  if (byte == 0) {
    why.Append(", which would end the item line before its amounts");
  } else if (byte < 0x20) {
    why.Append(", a control byte that would cut or garble the item line");
  } else {
    why.Append(" (\"");
    why.Append(static_cast<char>(byte));
    why.Append("\"), which would run into the amounts that follow it");
  }
  // For example 1041 (0x411) has the low byte 0x11, so it is refused as a control byte and also
  // gets this advice.
  if (unicode >= 0x400 && unicode <= 0x4FF) {
    // Delphi 2009 and later, Free Pascal and C# give a Cyrillic letter's
    // Unicode code where the printer needs its Windows-1251 byte.
    why.Append("; this looks like the Unicode code of a Cyrillic letter; pass its Windows-1251 code, 0xC1 for "
               "\xD0\x91");
  } else {
    why.Append("; pass the code of the tax-group letter, such as 66 for B");
  }
  return false;
}

std::optional<CheckedReceipt> CheckReceipt(const ReceiptRequest& request, const ReceiptSettings& settings,
                                           Refusal& refusal) {
  TextArea& why = refusal.reason;
  if (!settings.Refusal.empty()) {
    why.Append(settings.Refusal);
    return std::nullopt;
  }
  if (!IsValidOperatorPassword(settings.OperatorPassword)) {
    why.Append("the ");
    why.Append(kOperatorPasswordKey);
    why.Append(" setting from ");
    why.Append(settings.OperatorPasswordOrigin);
    why.Append(" is not exactly four digits");
    return std::nullopt;
  }
  if (!CheckItemArrays(request.LastItem, request.items, refusal) ||
      !CheckItemLines(request.LastItem, request.items, settings.DecimalSeparator, refusal)) {
    return std::nullopt;
  }
  return CheckedReceipt(request, settings);
}

void AppendRefusal(const Refusal& refusal, TextArea& why) {
  if (refusal.item != Refusal::kNoItem) {
    why.Append("item ");
    why.AppendDecimal(refusal.item);
    why.Append(": ");
  }
  why.Append(refusal.reason.View());
}

void EmitReceipt(const CheckedReceipt& receipt, CommandSink& sink) {
  const ReceiptRequest& request = receipt.request();
  const ReceiptSettings& settings = receipt.settings();
  const int32_t next = EmitOpeningAndItems(request, settings, sink);
  const char separator = settings.DecimalSeparator;
  if (request.kind == ReceiptRequest::Kind::kStorno) {
    SendWhole(sink, CommandKind::kRefundTotal, next);
    SendWhole(sink, CommandKind::kStornoClosing, NextSequenceNumber(next));
    return;
  }
  if (request.PaymentD > 0) SendPayment(sink, CommandKind::kPaymentD, request.PaymentD, separator);
  if (request.PaymentP > 0) SendPayment(sink, CommandKind::kPaymentP, request.PaymentP, separator);
  if (PaymentsCancelOut(request.PaymentP, request.PaymentD)) SendWhole(sink, CommandKind::kNothingPaid);
  SendWhole(sink, CommandKind::kRegularClosing);
}

}  // namespace receipt
