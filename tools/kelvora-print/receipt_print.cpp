#include "receipt_print.h"

#include <vector>

#include "kelvora.h"

namespace print {

void PrintReceipt(const Receipt& receipt) {
  const int32_t port = receipt.port;
  const size_t count = receipt.items.size();
  std::vector<const char*> text, text2;
  std::vector<int32_t> tax_group;
  std::vector<int64_t> quantity, price, discount;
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
  const auto last = static_cast<int32_t>(count) - 1;
  if (receipt.kind == ReceiptKind::kRegular) {
    Redovna_smetka(port, receipt.PaymentP, receipt.PaymentD, last, text.data(), last, text2.data(), last,
                   tax_group.data(), last, quantity.data(), last, price.data(), last, discount.data(), last);
  } else {
    Storno_smetka(port, last, text.data(), last, text2.data(), last, tax_group.data(), last, quantity.data(), last,
                  price.data(), last, discount.data(), last);
  }
}

}  // namespace print
