/*
 * Makes the one library call that prints a receipt, choosing the function by the receipt's kind.
 * ItemColumns supplies the arrays and keeps pointers into the receipt's texts, so both must live
 * until the call returns.
 */
#include "receipt_print.h"

#include "kelvora.h"
#include "library_receipt.h"

namespace print {

void PrintReceipt(const Receipt& receipt) {
  // The same arrays that the library's check was given.
  const ItemColumns columns(receipt);
  // The index of the last item, not a count: 2 for three items. It is passed once for the items
  // and again after each array.
  const int32_t last = columns.last;
  if (receipt.kind == ReceiptKind::kRegular) {
    Redovna_smetka(receipt.port, receipt.PaymentP, receipt.PaymentD, last, columns.text.data(), last,
                   columns.text2.data(), last, columns.tax_group.data(), last, columns.quantity.data(), last,
                   columns.price.data(), last, columns.discount.data(), last);
  } else {
    Storno_smetka(receipt.port, last, columns.text.data(), last, columns.text2.data(), last,
                  columns.tax_group.data(), last, columns.quantity.data(), last, columns.price.data(), last,
                  columns.discount.data(), last);
  }
}

}  // namespace print
