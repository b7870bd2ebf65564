// Amounts as the printer reads them: exact decimal text of a Currency value
// (a signed count of ten-thousandths) with a one-byte decimal separator.
#pragma once

#include <stdint.h>

#include <string>

namespace receipt {

// "0" for zero; otherwise an optional "-", the whole part, and, when the
// fraction is not zero, the separator and 1 to 4 fraction digits without
// trailing zeros. Exact over the whole int64 range; at most 21 bytes.
std::string AmountText(int64_t value, char separator);

// The amount text with every comma turned into a full stop: the form that
// prices and quantities take on an item line.
std::string DottedAmountText(int64_t value, char separator);

// Every comma of `text` replaced by a full stop, all other bytes kept.
std::string ReplaceCommas(std::string text);

// The one-byte text of the low 8 bits of a tax-group value (0 included).
std::string TaxGroupByte(int32_t tax_group);

}  // namespace receipt
