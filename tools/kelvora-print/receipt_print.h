// Hands a checked receipt to the receipt library.
#pragma once

#include "receipt_file.h"

namespace print {

// One call of Redovna_smetka or Storno_smetka with the receipt's items as
// the library's six parallel arrays. The library reports nothing back.
void PrintReceipt(const Receipt& receipt);

}  // namespace print
