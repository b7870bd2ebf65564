/*
 * Unpacks the arrays that the receipt builds for itself into the library's flat argument list, and
 * picks the regular or the storno call by the receipt's kind.
 */
#include "library_call.h"

#include "kelvora.h"

namespace print {

void CallReceiptLibrary(const receipt_document::Receipt& receipt) {
  // The arrays point into `receipt` and hold until it changes or Request runs again, so one
  // request serves the whole call. Two items give LastItem 1, none gives -1.
  const receipt::ReceiptRequest request = receipt.Request();
  const receipt::ItemArrays& items = request.items;
  if (request.kind == receipt::ReceiptRequest::Kind::kRegular) {
    Redovna_smetka(receipt.port, request.PaymentP, request.PaymentD, request.LastItem, items.ItemText,
                   items.ItemTextHigh, items.ItemText2, items.ItemText2High, items.TaxGroup, items.TaxGroupHigh,
                   items.Quantity, items.QuantityHigh, items.Price, items.PriceHigh, items.Discount,
                   items.DiscountHigh);
  } else {
    Storno_smetka(receipt.port, request.LastItem, items.ItemText, items.ItemTextHigh, items.ItemText2,
                  items.ItemText2High, items.TaxGroup, items.TaxGroupHigh, items.Quantity, items.QuantityHigh,
                  items.Price, items.PriceHigh, items.Discount, items.DiscountHigh);
  }
}

}  // namespace print
