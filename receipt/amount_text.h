// The receipt library's half of the amount text: Currency values (signed
// counts of ten-thousandths) written as the printer reads them, exact, with a
// one-byte decimal separator, without heap. The tools' half, which reads
// amounts from their input, is tools/receipt_document/document_amount_text.h.
#pragma once

#include <stdint.h>

#include <cstddef>

namespace receipt {

// The longest amount text: "-922337203685477.5808".
inline constexpr std::size_t kMaxAmountText = 21;

// Writes the amount text of `value` to `out` (room for kMaxAmountText bytes,
// no terminating zero) and returns its length: "0" for zero; otherwise an
// optional "-", the whole part, and, when the fraction is not zero, the
// separator and 1 to 4 fraction digits without trailing zeros. Exact over the
// whole int64 range.
std::size_t WriteAmountText(int64_t value, char separator, char* out);

// The amount text with every comma turned into a full stop: the form that
// prices and quantities take on an item line.
std::size_t WriteDottedAmountText(int64_t value, char separator, char* out);

// Every comma of the `length` bytes at `text` replaced by a full stop.
void ReplaceCommas(char* text, std::size_t length);

// The low 8 bits of a tax-group value (0 included).
char TaxGroupByte(int32_t tax_group);

}  // namespace receipt
