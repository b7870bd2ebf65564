// The tools' half of the amount text: amounts that the tools read from their
// input, such as a receipt file, decimal strings such as "12.50" read exactly
// into Currency values (signed counts of ten-thousandths), and written back
// with the receipt library's half (receipt/amount_text.h, no heap), as the
// library writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace document_amount_text {

struct ParsedAmount {
  int64_t value = 0;
  // Empty when the text was read; else what is wrong with it, to follow the
  // quoted text in a message ("has more than four decimals").
  std::string error;
};

// An optional "-", one or more digits, and optionally "." with one to four
// digits; nothing else (no "+", no spaces, no exponent, no comma). The value
// must lie within the Currency range, -922337203685477.5808 to
// 922337203685477.5807.
ParsedAmount ParseAmount(std::string_view text);

// The value as the shortest exact decimal text with a full stop: "12.5",
// "-0.0001", "0".
std::string FormatAmount(int64_t value);

}  // namespace document_amount_text
