#include "receipt_document.h"

#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "cp1251.h"
#include "document_amount_text.h"
#include "hex_text.h"
#include "quote_text.h"
#include "settings.h"
#include "text_area.h"
#include "text_rules.h"

namespace receipt_document {
namespace {

using document_amount_text::FormatAmount;
using document_amount_text::ParseAmount;
using document_amount_text::ParsedAmount;
using hex_text::FormatHex;
using quote_text::Quoted;
using quote_text::SafeText;

// The integer `text` when it is written plainly (no sign, no leading zero,
// no fraction) and lies from 1 to 255, else 0: COM port numbers and
// tax-group bytes.
int32_t ParseFrom1To255(std::string_view text) {
  const std::optional<uint64_t> number =
      text_rules::ParseDecimal(text, {.low = 1, .high = 255, .leading_zeros = false});
  return number ? static_cast<int32_t>(*number) : 0;
}

// A zero byte would cut the line short, a tab would move the border between
// the two texts; no control byte belongs on a receipt.
bool IsControlByte(uint32_t byte) { return byte < 0x20 || byte == 0x7F; }

std::string ControlByteReason(uint32_t byte) {
  return "the control character U+" + FormatHex(byte, 4) + ", which a receipt line cannot carry";
}

// What a tax-group byte that cannot stand before the price is, as a
// message names it.
std::string_view TaxGroupByteKind(uint8_t byte) {
  if (byte >= '0' && byte <= '9') return "a digit";
  switch (byte) {
    case '-': return "a minus sign";
    case '.': return "a full stop";
    case ',': return "a comma";
    case '*': return "an asterisk";
    default: return "a character that cannot stand before the price";
  }
}

std::string Decoded(std::string_view bytes) {
  return cp1251::DecodeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads the members of one object of the file; the first problem found is
// kept in `error` with the place it was found (`where`), and every later
// read is a no-op, so that a reader can go on without checking each step.
class ObjectReader {
 public:
  ObjectReader(const json::Value& object, std::string where, std::string& error)
      : object_(object), where_(std::move(where)), error_(error) {}

  bool Failed() const { return !error_.empty(); }

  void Fail(std::string_view field, const std::string& message) {
    if (Failed()) return;
    std::string place = where_;
    if (!field.empty()) place += (place.empty() ? "" : " ") + std::string(field);
    // "price is empty" reads better than "price: is empty".
    const bool predicate = message.rfind("is ", 0) == 0;
    error_ = place.empty() ? message : place + (predicate ? " " : ": ") + message;
  }

  // Refuses any member not in `known`: a misspelt field must not be dropped
  // without a word (a lost "discount" would overcharge).
  void RefuseUnknown(std::initializer_list<std::string_view> known) {
    for (const auto& member : object_.members) {
      bool found = false;
      for (std::string_view name : known) found = found || member.first == name;
      if (!found) {
        std::string list;
        for (std::string_view name : known) list += (list.empty() ? "" : ", ") + std::string(name);
        Fail("", "unknown field " + Quoted(member.first) + " (the fields are " + list + ")");
        return;
      }
    }
  }

  const json::Value* Member(std::string_view name, bool required, std::string_view example) {
    if (Failed()) return nullptr;
    const json::Value* value = object_.Find(name);
    if (value == nullptr && required) Fail(name, "is missing (e.g. " + std::string(example) + ")");
    return value;
  }

  // A string member in UTF-8; `fallback` when the member is absent.
  std::string String(std::string_view name, bool required, std::string_view fallback, std::string_view example) {
    const json::Value* value = Member(name, required, example);
    if (value == nullptr) return std::string(fallback);
    if (value->kind != json::Kind::kString) {
      Fail(name, std::string("must be a string such as ") + std::string(example) + ", not " +
                     json::DescribeKind(value->kind));
      return {};
    }
    return value->text;
  }

  // A text for the printer, in Windows-1251.
  std::string Text(std::string_view name, bool required) {
    const std::string utf8 = String(name, required, "", "\"Tea\"");
    if (Failed()) return {};
    return EncodeText(name, utf8);
  }

  std::string EncodeText(std::string_view name, const std::string& utf8) {
    const cp1251::Encoding encoding = cp1251::EncodeFromUtf8(utf8);
    const std::string character = std::to_string(encoding.character + 1);
    switch (encoding.failure) {
      case cp1251::EncodeFailure::kNone:
        break;
      case cp1251::EncodeFailure::kNoForm:
        Fail(name, Quoted(utf8.substr(encoding.offset, encoding.length)) + " (U+" + FormatHex(encoding.code_point, 4) +
                       ", character " + character + ") has no Windows-1251 form");
        return {};
      case cp1251::EncodeFailure::kInvalidUtf8:
        Fail(name, "is not valid UTF-8 at character " + character);
        return {};
    }
    for (size_t i = 0; i < encoding.bytes.size(); ++i) {
      const auto byte = static_cast<uint8_t>(encoding.bytes[i]);
      if (IsControlByte(byte)) {
        Fail(name, "character " + std::to_string(i + 1) + " is " + ControlByteReason(byte));
        return {};
      }
    }
    return encoding.bytes;
  }

  int64_t Amount(std::string_view name, bool required) {
    const json::Value* value = Member(name, required, "\"12.50\"");
    if (value == nullptr) return 0;
    if (value->kind == json::Kind::kNumber) {
      // A number may have passed through binary floating point on its way
      // here; only a string keeps the amount exactly as the shop meant it.
      Fail(name, "write the amount as a string such as \"12.50\", not as the number " + SafeText(value->text));
      return 0;
    }
    if (value->kind != json::Kind::kString) {
      Fail(name, std::string("must be an amount string such as \"12.50\", not ") + json::DescribeKind(value->kind));
      return 0;
    }
    const ParsedAmount amount = ParseAmount(value->text);
    if (!amount.error.empty()) {
      Fail(name, value->text.empty() ? amount.error : Quoted(value->text) + " " + amount.error);
    }
    return amount.value;
  }

  uint8_t TaxGroup(std::string_view name) {
    const std::string expected = "must be one character such as \"B\" or a number from 32 to 255";
    const json::Value* value = Member(name, true, "\"B\"");
    if (value == nullptr) return 0;
    if (value->kind == json::Kind::kNumber) {
      const int32_t number = ParseFrom1To255(value->text);
      if (number == 0) {
        Fail(name, SafeText(value->text) + " " + expected);
        return 0;
      }
      RefuseUnusableTaxGroup(name, value->text, /*as_number=*/true, static_cast<uint8_t>(number));
      return static_cast<uint8_t>(number);
    }
    if (value->kind != json::Kind::kString) {
      Fail(name, expected + ", not " + json::DescribeKind(value->kind));
      return 0;
    }
    const std::string bytes = EncodeText(name, value->text);
    if (Failed()) return 0;
    if (bytes.size() != 1) {
      Fail(name, Quoted(value->text) + " " + expected);
      return 0;
    }
    const auto byte = static_cast<uint8_t>(bytes.front());
    RefuseUnusableTaxGroup(name, value->text, /*as_number=*/false, byte);
    return byte;
  }

  // The receipt library refuses a tax group that would cut the item line or
  // run into the price after it; a DEL is no more printable here than in a
  // text. `written` is the value as the file has it, a number or a string.
  void RefuseUnusableTaxGroup(std::string_view name, const std::string& written, bool as_number, uint8_t byte) {
    if (receipt::IsUsableTaxGroupByte(byte) && !IsControlByte(byte)) return;
    std::string message = (as_number ? SafeText(written) : Quoted(written)) + " is ";
    if (IsControlByte(byte)) {
      message += "the control byte 0x" + FormatHex(byte, 2) + ", which would cut or garble the item line";
    } else {
      const std::string kind(TaxGroupByteKind(byte));
      message += as_number ? "the byte of \"" + Decoded(std::string(1, static_cast<char>(byte))) + "\", " + kind
                           : kind + " (0x" + FormatHex(byte, 2) + ")";
      message += ", which would run into the price on the item line";
    }
    Fail(name, message + "; use the tax-group letter, such as \"B\"");
  }

 private:
  const json::Value& object_;
  std::string where_;
  std::string& error_;
};

std::string Position(const json::Position& position) {
  return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

void ReadItems(const json::Value& items, Receipt& receipt, std::string& error) {
  if (items.elements.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    error = "items: too many items";
    return;
  }
  for (size_t k = 0; k < items.elements.size() && error.empty(); ++k) {
    const std::string where = "item " + std::to_string(k + 1);
    const json::Value& element = items.elements[k];
    if (element.kind != json::Kind::kObject) {
      error = where + ": must be an object such as {\"text\": \"Tea\", ...}, not " + json::DescribeKind(element.kind);
      return;
    }
    ObjectReader reader(element, where, error);
    reader.RefuseUnknown({"text", "text2", "tax_group", "price", "quantity", "discount"});
    std::string text = reader.Text("text", true);
    std::string text2 = reader.Text("text2", false);
    const uint8_t tax_group = reader.TaxGroup("tax_group");
    const int64_t price = reader.Amount("price", true);
    const int64_t quantity = reader.Amount("quantity", true);
    const int64_t discount = reader.Amount("discount", false);
    // The printer takes a discount as a positive amount; one below zero
    // would be left off the line without a word.
    if (discount < 0) {
      reader.Fail("discount", Quoted(FormatAmount(discount)) + " is negative; a discount is a positive amount");
    }
    if (reader.Failed()) return;
    receipt.AddItem(std::move(text), std::move(text2), tax_group, price, quantity, discount);
  }
}

// The receipt library's check of `receipt` with `settings`: its proof, or
// nothing and why in `error`, the item counted as the document counts items,
// from 1.
std::optional<receipt::CheckedReceipt> CheckLines(const Receipt& receipt, const receipt::ReceiptSettings& settings,
                                                  std::string& error) {
  receipt::FixedText<512> reason;
  receipt::Refusal refusal(reason);
  std::optional<receipt::CheckedReceipt> checked = receipt::CheckReceipt(receipt.Request(), settings, refusal);
  if (!checked) {
    error = refusal.item == receipt::Refusal::kNoItem ? std::string(reason.View())
                                                       : "item " + std::to_string(refusal.item + 1) + ": " +
                                                             std::string(reason.View());
  }
  return checked;
}

// Reads everything of the document but the library's check; the first
// problem goes to `error`.
void ReadFields(const json::Value& root, Receipt& receipt, std::string& error) {
  if (root.kind != json::Kind::kObject) {
    error = std::string("the receipt must be a JSON object such as {\"kind\": \"regular\", ...}, not ") +
            json::DescribeKind(root.kind);
    return;
  }
  ObjectReader reader(root, "", error);
  reader.RefuseUnknown({"kind", "port", "payments", "items"});

  const std::string kind = reader.String("kind", true, "", "\"regular\" or \"storno\"");
  if (reader.Failed()) return;
  if (kind == "regular") {
    receipt.kind = Receipt::Kind::kRegular;
  } else if (kind == "storno") {
    receipt.kind = Receipt::Kind::kStorno;
  } else {
    reader.Fail("kind", Quoted(kind) + " is neither \"regular\" nor \"storno\"");
    return;
  }

  if (const json::Value* port = reader.Member("port", false, "")) {
    receipt.port = port->kind == json::Kind::kNumber ? ParsePort(port->text) : 0;
    if (receipt.port == 0) {
      reader.Fail("port", "must be a COM port number from 1 to 255, not " +
                              (port->kind == json::Kind::kNumber ? SafeText(port->text)
                                                                 : std::string(json::DescribeKind(port->kind))));
      return;
    }
  }

  const json::Value* payments =
      reader.Member("payments", receipt.kind == Receipt::Kind::kRegular, "{\"P\": \"10.00\", \"D\": \"0\"}");
  if (reader.Failed()) return;
  if (payments != nullptr && receipt.kind == Receipt::Kind::kStorno) {
    reader.Fail("payments", "a storno receipt has no payments");
    return;
  }
  if (payments != nullptr) {
    if (payments->kind != json::Kind::kObject) {
      reader.Fail("payments", std::string("must be an object such as {\"P\": \"10.00\", \"D\": \"0\"}, not ") +
                                  json::DescribeKind(payments->kind));
      return;
    }
    ObjectReader payment_reader(*payments, "payments", error);
    payment_reader.RefuseUnknown({"P", "D"});
    receipt.PaymentP = payment_reader.Amount("P", false);
    receipt.PaymentD = payment_reader.Amount("D", false);
    if (payment_reader.Failed()) return;
  }

  const json::Value* items = reader.Member("items", true, "[{\"text\": \"Tea\", ...}]");
  if (reader.Failed()) return;
  if (items->kind != json::Kind::kArray) {
    reader.Fail("items", std::string("must be an array of items, not ") + json::DescribeKind(items->kind));
    return;
  }
  ReadItems(*items, receipt, error);
}


}  // namespace

std::unique_ptr<const CheckedDocument> CheckedDocument::Check(Receipt receipt,
                                                              const receipt::ReceiptSettings& settings,
                                                              std::string& error) {
  std::unique_ptr<CheckedDocument> document(new CheckedDocument(std::move(receipt)));
  // The proof points into the receipt as it lies in the document, which
  // never moves.
  document->checked_ = CheckLines(document->receipt_, settings, error);
  if (!document->checked_) return nullptr;
  return document;
}

int32_t ParsePort(std::string_view text) {
  static_assert(kFirstPort == 1 && kLastPort == 255);
  return ParseFrom1To255(text);
}

Reading ReadReceipt(std::string_view document) {
  const json::ParseResult parsed = json::ParseJson(document);
  if (!parsed.error.empty()) {
    Reading reading;
    reading.error = Position(parsed.error_position) + ": " + parsed.error;
    return reading;
  }
  return ReadReceipt(parsed.value);
}

Reading ReadReceipt(const json::Value& root) {
  Reading reading;
  ReadFields(root, reading.receipt, reading.error);
  // The limits of the lines the printer takes are the receipt library's.
  if (reading.error.empty()) CheckLines(reading.receipt, CheckSettings(), reading.error);
  return reading;
}

CheckedReading ReadCheckedReceipt(const json::Value& root, const receipt::ReceiptSettings& settings) {
  CheckedReading reading;
  Receipt receipt;
  ReadFields(root, receipt, reading.error);
  if (reading.error.empty()) reading.document = CheckedDocument::Check(std::move(receipt), settings, reading.error);
  return reading;
}

receipt::ReceiptSettings CheckSettings() {
  return {receipt::kDefaultOperatorPassword, "kelvora-print's check", '.'};
}

Receipt::Receipt(const Receipt& other)
    : kind(other.kind),
      port(other.port),
      PaymentP(other.PaymentP),
      PaymentD(other.PaymentD),
      text_(other.text_),
      text2_(other.text2_),
      tax_group_(other.tax_group_),
      quantity_(other.quantity_),
      price_(other.price_),
      discount_(other.discount_) {
  PointAtTexts();
}

Receipt& Receipt::operator=(const Receipt& other) {
  if (this != &other) *this = Receipt(other);
  return *this;
}

void Receipt::AddItem(std::string text, std::string text2, uint8_t tax_group, int64_t price, int64_t quantity,
                      int64_t discount) {
  // A vector that grows moves its strings, and a short string's characters
  // move with it: the pointers are made anew then, else only the new ones.
  const std::string* texts = text_.data();
  const std::string* texts2 = text2_.data();
  text_.push_back(std::move(text));
  text2_.push_back(std::move(text2));
  tax_group_.push_back(tax_group);
  price_.push_back(price);
  quantity_.push_back(quantity);
  discount_.push_back(discount);
  if (text_.data() != texts || text2_.data() != texts2) {
    PointAtTexts();
  } else {
    text_pointers_.push_back(text_.back().c_str());
    text2_pointers_.push_back(text2_.back().c_str());
  }
}

void Receipt::PointAtTexts() {
  text_pointers_.clear();
  text2_pointers_.clear();
  for (const std::string& text : text_) text_pointers_.push_back(text.c_str());
  for (const std::string& text : text2_) text2_pointers_.push_back(text.c_str());
}

receipt::ReceiptRequest Receipt::Request() const {
  // The reader caps the item count, so the last index fits.
  const auto last = static_cast<int32_t>(ItemCount()) - 1;
  const receipt::ItemArrays items{text_pointers_.data(), last, text2_pointers_.data(), last,
                                  tax_group_.data(),     last, quantity_.data(),       last,
                                  price_.data(),         last, discount_.data(),       last};
  return {kind, PaymentP, PaymentD, last, items};
}

}  // namespace receipt_document
