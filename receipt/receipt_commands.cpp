#include "receipt_commands.h"

#include <string.h>

#include <algorithm>

#include "amount_text.h"
#include "settings.h"
#include "wire.h"

namespace receipt {

namespace {

constexpr int32_t kOpeningSequenceNumber = 45;
// The regular closing always travels with these numbers, whatever the count.
constexpr int32_t kPaymentDSequenceNumber = 38;
constexpr int32_t kPaymentPSequenceNumber = 36;
constexpr int32_t kNothingPaidSequenceNumber = 36;
constexpr int32_t kRegularClosingSequenceNumber = 37;

// Windows-1251 bytes, written as escapes so that no source encoding can
// change them: "5Платил \tD", "5Платил \tP", "5Платил\t", "5Вратено\t".
constexpr std::string_view kPaidWithD = "5\xCF\xEB\xE0\xF2\xE8\xEB \tD";
constexpr std::string_view kPaidWithP = "5\xCF\xEB\xE0\xF2\xE8\xEB \tP";
constexpr std::string_view kNothingPaid = "5\xCF\xEB\xE0\xF2\xE8\xEB\t";
constexpr std::string_view kRefundTotal = "5\xC2\xF0\xE0\xF2\xE5\xED\xEE\t";
constexpr std::string_view kRegularClosing = "8";
constexpr std::string_view kStornoClosing = "V";
constexpr char kRegularOpeningCode = '0';
constexpr char kStornoOpeningCode = 'U';
constexpr char kItemCode = '1';

std::string Item(int64_t k) { return "item " + std::to_string(k) + ": "; }

// Upper-case hexadecimal digits, at least `width` of them.
std::string HexDigits(uint32_t value, std::size_t width = 1) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0xFu]);
    value >>= 4;
  } while (value != 0 || digits.size() < width);
  return digits;
}

// The opening code, then "1," password ",1"; the password's place is marked
// hidden so that no trace can show it.
Command OpeningCommand(int32_t SequenceNumber, char code, std::string_view password) {
  Command command{SequenceNumber, std::string(1, code)};
  command.text += "1,";
  command.hidden = {command.text.size(), password.size()};
  command.text += password;
  command.text += ",1";
  return command;
}

std::string_view TextAt(const char* const* texts, int64_t k) {
  const char* text = texts[k];
  return text != nullptr ? std::string_view(text, strlen(text)) : std::string_view{};
}

// The reason the items cannot be read as the host described them, or "".
std::string CheckItemArrays(int32_t LastItem, const ItemArrays& items) {
  if (LastItem < 0) return {};
  const struct {
    const char* name;
    const void* elements;
    int32_t high;
  } arrays[] = {
      {"ItemText", items.ItemText, items.ItemTextHigh},
      {"ItemText2", items.ItemText2, items.ItemText2High},
      {"TaxGroup", items.TaxGroup, items.TaxGroupHigh},
      {"Quantity", items.Quantity, items.QuantityHigh},
      {"Price", items.Price, items.PriceHigh},
      {"Discount", items.Discount, items.DiscountHigh},
  };
  for (const auto& array : arrays) {
    if (array.elements == nullptr && array.high >= 0) {
      return Item(0) + array.name + " is a null array although its last index is " +
             std::to_string(array.high);
    }
    if (array.high < LastItem) {
      const int64_t missing = std::max<int64_t>(int64_t{array.high} + 1, 0);
      return Item(missing) + array.name + " has no element " + std::to_string(missing) +
             " (its last index is " + std::to_string(array.high) + ")";
    }
  }
  return {};
}

struct ItemLines {
  std::vector<std::string> lines;
  std::string refusal;
};

// "1", ItemText, tab, ItemText2, tax-group byte, price "*" quantity, and
// ",-" discount when the discount is above zero.
ItemLines BuildItemLines(int32_t LastItem, const ItemArrays& items, char separator) {
  ItemLines result;
  if (LastItem < 0) return result;
  const int64_t count = int64_t{LastItem} + 1;
  result.lines.reserve(static_cast<std::size_t>(count));
  for (int64_t k = 0; k < count; ++k) {
    const std::string tax_group_problem = TaxGroupProblem(items.TaxGroup[k]);
    if (!tax_group_problem.empty()) {
      result.refusal = Item(k) + tax_group_problem;
      return result;
    }
    const std::string tax_group = TaxGroupByte(items.TaxGroup[k]);
    const std::string_view text = TextAt(items.ItemText, k);
    const std::string_view text2 = TextAt(items.ItemText2, k);
    const std::string price = DottedAmountText(items.Price[k], separator);
    const std::string quantity = DottedAmountText(items.Quantity[k], separator);
    const std::string discount = items.Discount[k] > 0 ? ",-" + AmountText(items.Discount[k], separator) : "";

    const uint64_t length = uint64_t{1} + text.size() + 1 + text2.size() + tax_group.size() + price.size() + 1 +
                            quantity.size() + discount.size();
    if (length > static_cast<uint64_t>(wire::kMaxCommandText)) {
      result.refusal = Item(k) + "the item line is " + std::to_string(length) + " bytes, more than the printer's " +
                       std::to_string(wire::kMaxCommandText);
      return result;
    }

    std::string line;
    line.reserve(static_cast<std::size_t>(length));
    line += kItemCode;
    line += text;
    line += '\t';
    line += text2;
    line += tax_group;
    line += price;
    line += '*';
    line += quantity;
    line += discount;
    result.lines.push_back(std::move(line));
  }
  return result;
}

// The opening and the item lines, numbered from 45 on; `next` is left at the
// number that the following command would take from the counter.
ReceiptCommands BuildOpeningAndItems(char opening_code, int32_t LastItem, const ItemArrays& items,
                                     const ReceiptSettings& settings, int32_t& next) {
  ReceiptCommands receipt;
  if (!settings.Refusal.empty()) {
    receipt.refusal = std::string(settings.Refusal);
    return receipt;
  }
  if (!IsValidOperatorPassword(settings.OperatorPassword)) {
    receipt.refusal = std::string("the ") + std::string(kOperatorPasswordKey) + " setting from " +
                      std::string(settings.OperatorPasswordOrigin) + " is not exactly four digits";
    return receipt;
  }
  receipt.refusal = CheckItemArrays(LastItem, items);
  if (!receipt.refusal.empty()) return receipt;

  ItemLines item_lines = BuildItemLines(LastItem, items, settings.DecimalSeparator);
  if (!item_lines.refusal.empty()) {
    receipt.refusal = std::move(item_lines.refusal);
    return receipt;
  }

  receipt.commands.reserve(item_lines.lines.size() + 4);
  next = kOpeningSequenceNumber;
  receipt.commands.push_back(OpeningCommand(next, opening_code, settings.OperatorPassword));
  next = NextSequenceNumber(next);
  for (std::string& line : item_lines.lines) {
    receipt.commands.push_back({next, std::move(line)});
    next = NextSequenceNumber(next);
  }
  return receipt;
}

// Exactly whether PaymentP + PaymentD is zero, without forming the sum.
bool PaymentsCancelOut(int64_t PaymentP, int64_t PaymentD) {
  return PaymentD != INT64_MIN && PaymentP == -PaymentD;
}

std::string PaymentLine(std::string_view head, int64_t amount, char separator) {
  std::string line(head);
  line += AmountText(amount, separator);
  return line;
}

}  // namespace

int32_t NextSequenceNumber(int32_t previous) {
  int32_t next = previous + 1;
  while (!wire::IsUsableSequenceByte(static_cast<uint8_t>(next & 0xFF))) ++next;
  return next;
}

bool IsUsableTaxGroupByte(uint8_t byte) {
  if (byte < 0x20 || (byte >= '0' && byte <= '9')) return false;
  return byte != '-' && byte != '.' && byte != ',' && byte != '*';
}

std::string TaxGroupProblem(int32_t TaxGroup) {
  const auto byte = static_cast<uint8_t>(static_cast<uint32_t>(TaxGroup) & 0xFFu);
  if (IsUsableTaxGroupByte(byte)) return {};
  std::string why = "TaxGroup " + std::to_string(TaxGroup) + " (0x" + HexDigits(static_cast<uint32_t>(TaxGroup)) +
                    ") gives the tax-group byte 0x" + HexDigits(byte, 2);
  const auto unicode = static_cast<uint32_t>(TaxGroup);
  if (byte < 0x20) {
    why += byte == 0 ? ", which would end the item line before its amounts"
                     : ", a control byte that would cut or garble the item line";
  } else {
    why += std::string(" (\"") + static_cast<char>(byte) + "\"), which would run into the amounts that follow it";
  }
  if (unicode >= 0x400 && unicode <= 0x4FF) {
    // Delphi 2009 and later, Free Pascal and C# give a Cyrillic letter's
    // Unicode code where the printer needs its Windows-1251 byte.
    return why + "; this looks like the Unicode code of a Cyrillic letter; pass its Windows-1251 code, 0xC1 for "
                 "\xD0\x91";
  }
  return why + "; pass the code of the tax-group letter, such as 66 for B";
}

ReceiptCommands BuildRegularReceipt(int64_t PaymentP, int64_t PaymentD, int32_t LastItem,
                                    const ItemArrays& items, const ReceiptSettings& settings) {
  int32_t next = 0;
  ReceiptCommands receipt = BuildOpeningAndItems(kRegularOpeningCode, LastItem, items, settings, next);
  if (!receipt.refusal.empty()) return receipt;

  const char separator = settings.DecimalSeparator;
  if (PaymentD > 0) {
    receipt.commands.push_back({kPaymentDSequenceNumber, PaymentLine(kPaidWithD, PaymentD, separator)});
  }
  if (PaymentP > 0) {
    receipt.commands.push_back({kPaymentPSequenceNumber, PaymentLine(kPaidWithP, PaymentP, separator)});
  }
  if (PaymentsCancelOut(PaymentP, PaymentD)) {
    receipt.commands.push_back({kNothingPaidSequenceNumber, std::string(kNothingPaid)});
  }
  receipt.commands.push_back({kRegularClosingSequenceNumber, std::string(kRegularClosing)});
  return receipt;
}

ReceiptCommands BuildStornoReceipt(int32_t LastItem, const ItemArrays& items, const ReceiptSettings& settings) {
  int32_t next = 0;
  ReceiptCommands receipt = BuildOpeningAndItems(kStornoOpeningCode, LastItem, items, settings, next);
  if (!receipt.refusal.empty()) return receipt;

  receipt.commands.push_back({next, std::string(kRefundTotal)});
  next = NextSequenceNumber(next);
  receipt.commands.push_back({next, std::string(kStornoClosing)});
  return receipt;
}

}  // namespace receipt
