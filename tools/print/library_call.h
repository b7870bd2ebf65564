// Hands a checked receipt to the receipt library.
#pragma once

#include "receipt_document.h"

namespace print {

// One call of Redovna_smetka or Storno_smetka on COM`receipt.port` with the
// receipt's arrays, those its check was given. The library reports nothing
// back.
void CallReceiptLibrary(const receipt_document::Receipt& receipt);

}  // namespace print
