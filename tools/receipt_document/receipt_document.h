// A receipt document: one JSON object that describes one receipt (a
// kelvora-print file, the body of a kelvora-serve POST), read straight into
// the arguments the receipt library takes, or into the reason it cannot be
// printed. Everything is checked here, before anything goes to the printer;
// whether each line fits is the receipt library's own check, asked once the
// document has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "receipt_commands.h"

namespace receipt_document {

// COM port numbers that a receipt document or --port may name.
inline constexpr int32_t kFirstPort = 1;
inline constexpr int32_t kLastPort = 255;

// The receipt as the receipt library's arguments: the kind, the payments and
// the six parallel item arrays, with the texts in Windows-1251.
class Receipt {
 public:
  using Kind = receipt::ReceiptRequest::Kind;

  Receipt() = default;
  // A copy points at its own texts; a move keeps the texts where they are.
  Receipt(const Receipt& other);
  Receipt& operator=(const Receipt& other);
  Receipt(Receipt&&) noexcept = default;
  Receipt& operator=(Receipt&&) noexcept = default;

  Kind kind = Kind::kRegular;
  int32_t port = 1;
  int64_t PaymentP = 0;
  int64_t PaymentD = 0;

  std::size_t ItemCount() const { return text_.size(); }
  const std::string& ItemText(std::size_t k) const { return text_[k]; }
  const std::string& ItemText2(std::size_t k) const { return text2_[k]; }
  uint8_t TaxGroup(std::size_t k) const { return static_cast<uint8_t>(tax_group_[k]); }
  int64_t Quantity(std::size_t k) const { return quantity_[k]; }
  int64_t Price(std::size_t k) const { return price_[k]; }
  int64_t Discount(std::size_t k) const { return discount_[k]; }

  void AddItem(std::string text, std::string text2, uint8_t tax_group, int64_t price, int64_t quantity,
               int64_t discount);

  // The receipt as Redovna_smetka and Storno_smetka take it. It points into
  // this receipt, and holds while the receipt lives and no item is added,
  // however often it is asked for.
  receipt::ReceiptRequest Request() const;

 private:
  void PointAtTexts();

  std::vector<std::string> text_, text2_;
  std::vector<int32_t> tax_group_;
  std::vector<int64_t> quantity_, price_, discount_;
  // The texts as the library's arrays of pointers, kept up with each item.
  std::vector<const char*> text_pointers_, text2_pointers_;
};

struct Reading {
  Receipt receipt;
  std::string error;  // empty when the receipt can be printed
};

// Reads a receipt from a JSON document, or from one already parsed. Errors
// name the item (counted from 1) and the field: `item 2 price: "12.555" has
// more than four decimals`; a line the receipt library refuses is named as
// it says: "item 2: the item line is 221 bytes, more than the printer's 220".
// The library's check is made with CheckSettings().
Reading ReadReceipt(std::string_view document);
Reading ReadReceipt(const json::Value& document);

// The settings of the document's check. An item line holds neither the
// password nor more than one byte for the decimal separator, whichever the
// library settles on (it takes only a one-byte symbol), so a line that
// passes here passes the real call as well. What the real call refuses for
// its own settings (an unreadable Kelvora.ini, a password that is not four
// digits) the library reports when it is called.
receipt::ReceiptSettings CheckSettings();

// A receipt that the receipt library's check passed with the settings it is
// to be printed with, kept with the proof of that check, which points into
// the receipt's arrays: made in place and never copied or moved, so that
// the two stay together however the owner of the document moves. The
// settings' texts must outlive it.
class CheckedDocument {
 public:
  CheckedDocument(const CheckedDocument&) = delete;
  CheckedDocument& operator=(const CheckedDocument&) = delete;

  // `receipt` checked with `settings`; null, with the library's reason in
  // `error` (items counted from 1), when it is refused.
  static std::unique_ptr<const CheckedDocument> Check(Receipt receipt, const receipt::ReceiptSettings& settings,
                                                      std::string& error);

  int32_t port() const { return receipt_.port; }
  const Receipt& receipt() const { return receipt_; }
  const receipt::CheckedReceipt& checked() const { return *checked_; }

 private:
  explicit CheckedDocument(Receipt receipt) : receipt_(std::move(receipt)) {}

  Receipt receipt_;
  std::optional<receipt::CheckedReceipt> checked_;
};

struct CheckedReading {
  std::unique_ptr<const CheckedDocument> document;  // null when it cannot be printed
  std::string error;  // empty when it can
};

// As ReadReceipt, the library's check made once, with `settings`: those the
// receipt is to be printed with, whose texts must outlive the document.
CheckedReading ReadCheckedReceipt(const json::Value& document, const receipt::ReceiptSettings& settings);

// The port number that `text` names, from kFirstPort to kLastPort, or 0.
int32_t ParsePort(std::string_view text);

}  // namespace receipt_document
