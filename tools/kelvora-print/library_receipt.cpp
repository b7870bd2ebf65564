#include "library_receipt.h"

#include <string_view>

#include "receipt_commands.h"
#include "settings.h"
#include "text_area.h"
#include "wire.h"

namespace print {
namespace {

constexpr std::string_view kItemHead = "item ";

// The settings of the check. An item line holds neither the password nor
// more than one byte for the decimal separator, whichever the library
// settles on (it takes only a one-byte symbol), so a line that passes here
// passes the real call as well. What the real call refuses for its own
// settings (an unreadable Kelvora.ini, a password that is not four digits)
// the library reports when it is called.
receipt::ReceiptSettings CheckSettings() {
  return {receipt::kDefaultOperatorPassword, "kelvora-print's check", '.'};
}

receipt::ReceiptRequest RequestOf(const Receipt& receipt, const ItemColumns& columns) {
  const int32_t last = columns.last;
  const receipt::ItemArrays items{columns.text.data(),      last, columns.text2.data(), last,
                                  columns.tax_group.data(), last, columns.quantity.data(), last,
                                  columns.price.data(),     last, columns.discount.data(), last};
  using Kind = receipt::ReceiptRequest::Kind;
  const Kind kind = receipt.kind == ReceiptKind::kRegular ? Kind::kRegular : Kind::kStorno;
  return {kind, receipt.PaymentP, receipt.PaymentD, last, items};
}

// The library names an item by its array index, "item 0: ..."; the tool
// counts items from 1.
std::string CountedFromOne(std::string_view why) {
  if (why.substr(0, kItemHead.size()) != kItemHead) return std::string(why);
  std::size_t end = kItemHead.size();
  uint64_t index = 0;
  while (end < why.size() && end - kItemHead.size() < 10 && why[end] >= '0' && why[end] <= '9') {
    index = index * 10 + static_cast<uint64_t>(why[end] - '0');
    ++end;
  }
  if (end == kItemHead.size() || why.substr(end, 1) != ":") return std::string(why);
  return std::string(kItemHead) + std::to_string(index + 1) + std::string(why.substr(end));
}

// Each command's length, as the dry run shows it.
class LengthSink final : public receipt::CommandSink {
 public:
  explicit LengthSink(std::string& line) : line_(line) {}
  void Take(int32_t SequenceNumber, std::string_view text, receipt::HiddenBytes) override {
    line_ += (first_ ? " " : ", ") + std::to_string(SequenceNumber) + ": " + std::to_string(text.size());
    first_ = false;
  }

 private:
  std::string& line_;
  bool first_ = true;
};

}  // namespace

ItemColumns::ItemColumns(const Receipt& receipt) {
  const std::size_t count = receipt.items.size();
  text.reserve(count);
  text2.reserve(count);
  tax_group.reserve(count);
  quantity.reserve(count);
  price.reserve(count);
  discount.reserve(count);
  for (const ReceiptItem& item : receipt.items) {
    text.push_back(item.text.c_str());
    text2.push_back(item.text2.c_str());
    tax_group.push_back(item.tax_group);
    quantity.push_back(item.quantity);
    price.push_back(item.price);
    discount.push_back(item.discount);
  }
  // The reader caps the item count, so the last index fits.
  last = static_cast<int32_t>(count) - 1;
}

std::string LibraryRefusal(const Receipt& receipt) {
  const ItemColumns columns(receipt);
  receipt::FixedText<512> why;
  if (receipt::CheckReceipt(RequestOf(receipt, columns), CheckSettings(), why)) return {};
  return CountedFromOne(why.View());
}

std::string DescribeCommands(const Receipt& receipt) {
  const ItemColumns columns(receipt);
  std::string line =
      "command lengths in bytes (at most " + std::to_string(wire::kMaxCommandText) + "), by sequence number:";
  LengthSink sink(line);
  receipt::EmitReceipt(RequestOf(receipt, columns), CheckSettings(), sink);
  return line + "\n";
}

}  // namespace print
