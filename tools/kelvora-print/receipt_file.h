// A receipt file: one JSON object that describes one receipt, turned into
// exactly what the receipt library takes, or into the reason it cannot be
// printed. Everything is checked here, before anything goes to the printer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace print {

enum class ReceiptKind { kRegular, kStorno };

struct ReceiptItem {
  std::string text;   // Windows-1251
  std::string text2;  // Windows-1251
  uint8_t tax_group = 0;
  int64_t price = 0;
  int64_t quantity = 0;
  int64_t discount = 0;
};

struct Receipt {
  ReceiptKind kind = ReceiptKind::kRegular;
  int32_t port = 1;
  int64_t PaymentP = 0;
  int64_t PaymentD = 0;
  std::vector<ReceiptItem> items;
};

struct ReceiptReading {
  Receipt receipt;
  std::string error;  // empty when the receipt can be printed
};

// COM port numbers that a receipt file or --port may name.
inline constexpr int32_t kFirstPort = 1;
inline constexpr int32_t kLastPort = 255;

// Reads a receipt from a JSON document. Errors name the item (counted from
// 1) and the field: `item 2 price: "12.555" has more than four decimals`.
// Whether each line fits the printer is the receipt library's own check
// (LibraryRefusal), asked once the file has been read.
ReceiptReading ReadReceipt(std::string_view document);

// "little-endian" or "big-endian" when `content` is UTF-16 text: it starts
// with the byte order mark FF FE or FE FF, or with an ASCII character (every
// receipt file starts with one) beside a zero byte. "" for anything else.
std::string_view Utf16ByteOrder(std::string_view content);

// The port number that `text` names, from kFirstPort to kLastPort, or 0.
int32_t ParsePort(std::string_view text);

// What the receipt holds, for people, in UTF-8: one line for the kind and
// port, one per item, one per payment.
std::string DescribeReceipt(const Receipt& receipt);

}  // namespace print
