// A receipt as the receipt library takes it, and the library's own verdict
// on it: the line rules are the library's, so the tool asks its command
// builder instead of deriving them again, and never says "sent" for a
// receipt that the library refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receipt_file.h"

namespace print {

// The six parallel item arrays of Redovna_smetka and Storno_smetka. The
// texts point into the receipt's items: the receipt must outlive them.
struct ItemColumns {
  explicit ItemColumns(const Receipt& receipt);

  std::vector<const char*> text, text2;
  std::vector<int32_t> tax_group;
  std::vector<int64_t> quantity, price, discount;
  int32_t last = -1;  // the index of the last item; -1 when there is none
};

// Why the receipt library refuses `receipt`, with the item counted from 1
// as the tool's messages count it: "item 2: the item line is 221 bytes, more
// than the printer's 220". Empty when the library would send it.
std::string LibraryRefusal(const Receipt& receipt);

// For a dry run, one line with the length of each command that the receipt
// library makes of `receipt`, which it must accept, in the order it sends
// them: "command lengths in bytes (at most 220), by sequence number: 45: 9,
// 46: 28, 36: 15, 37: 1".
std::string DescribeCommands(const Receipt& receipt);

}  // namespace print
