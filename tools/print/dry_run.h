// What a dry run shows of a receipt, and the receipt file's own check of its
// encoding.
#pragma once

#include <string>
#include <string_view>

#include "receipt_document.h"

namespace print {

// What the receipt holds, for people, in UTF-8: one line for the kind and
// port, one per item, one per payment.
std::string DescribeReceipt(const receipt_document::Receipt& receipt);

// One line with the length of each command that the receipt library makes
// of `receipt`, in the order it sends them: "command lengths in bytes (at
// most 220), by sequence number: 45: 9, 46: 28, 36: 15, 37: 1".
std::string DescribeCommands(const receipt::CheckedReceipt& receipt);

// "little-endian" or "big-endian" when `content` is UTF-16 text: it starts
// with the byte order mark FF FE or FE FF, or with an ASCII character (every
// receipt file starts with one) beside a zero byte. "" for anything else.
std::string_view Utf16ByteOrder(std::string_view content);

}  // namespace print
