#include "dry_run.h"

#include <cstdint>

#include "cp1251.h"
#include "document_amount_text.h"
#include "hex_text.h"
#include "quote_text.h"
#include "wire.h"

namespace print {
namespace {

using document_amount_text::FormatAmount;
using hex_text::FormatHex;
using quote_text::Quoted;

// Quoted expects UTF-8, so the receipt's bytes must pass through here first.
std::string Decoded(std::string_view bytes) {
  return cp1251::DecodeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Each command's length, as the dry run shows it.
class LengthSink final : public receipt::CommandSink {
 public:
  explicit LengthSink(std::string& line) : line_(line) {}
  // Adds "45: 9" for a 9-byte command with sequence number 45, after a space the first time and a
  // comma from then on. Only the length is shown, never the command's text.
  void Take(int32_t SequenceNumber, std::string_view text, receipt::HiddenBytes) override {
    line_ += (first_ ? " " : ", ") + std::to_string(SequenceNumber) + ": " + std::to_string(text.size());
    first_ = false;
  }

 private:
  // Refers to the caller's string, which must outlive the sink.
  std::string& line_;
  bool first_ = true;
};

}  // namespace

std::string DescribeReceipt(const receipt_document::Receipt& receipt) {
  using Kind = receipt_document::Receipt::Kind;
  const std::size_t count = receipt.ItemCount();
  std::string text = receipt.kind == Kind::kRegular ? "regular receipt" : "storno receipt";
  text += " on COM" + std::to_string(receipt.port) + ", " + std::to_string(count) + (count == 1 ? " item\n" : " items\n");
  for (std::size_t k = 0; k < count; ++k) {
    const uint8_t tax_group = receipt.TaxGroup(k);
    const std::string group(1, static_cast<char>(tax_group));
    // A dry run shows the texts whole: they are what the printer will print.
    text += "item " + std::to_string(k + 1) + ": text " + Quoted(Decoded(receipt.ItemText(k)), quote_text::kWholeText) +
            ", text2 " + Quoted(Decoded(receipt.ItemText2(k)), quote_text::kWholeText) + ", tax group ";
    // A control byte would act on the terminal, so such a group appears in hex alone; 0xC0 appears
    // as its Cyrillic letter followed by (0xC0).
    if (tax_group >= 0x20 && tax_group != 0x7F) text += Decoded(group) + " ";
    text += "(0x" + FormatHex(tax_group, 2) + "), " + FormatAmount(receipt.Price(k)) + " x " +
            FormatAmount(receipt.Quantity(k));
    if (receipt.Discount(k) > 0) text += ", discount " + FormatAmount(receipt.Discount(k));
    text += "\n";
  }
  // A storno receipt is sent without payments, so none are listed.
  if (receipt.kind == Kind::kRegular) {
    text += "payment D: " + FormatAmount(receipt.PaymentD) + "\n";
    text += "payment P: " + FormatAmount(receipt.PaymentP) + "\n";
  }
  return text;
}

std::string DescribeCommands(const receipt::CheckedReceipt& receipt) {
  std::string line =
      "command lengths in bytes (at most " + std::to_string(wire::kMaxCommandText) + "), by sequence number:";
  LengthSink sink(line);
  receipt::EmitReceipt(receipt, sink);
  return line + "\n";
}

std::string_view Utf16ByteOrder(std::string_view content) {
  if (content.size() < 2) return {};
  const auto first = static_cast<uint8_t>(content[0]);
  const auto second = static_cast<uint8_t>(content[1]);
  // Zero is left out, so two zero bytes match neither order. A file starting with "{" gives 7B 00
  // in little-endian and 00 7B in big-endian.
  const auto ascii = [](uint8_t byte) { return byte != 0 && byte < 0x80; };
  if ((first == 0xFF && second == 0xFE) || (ascii(first) && second == 0)) return "little-endian";
  if ((first == 0xFE && second == 0xFF) || (first == 0 && ascii(second))) return "big-endian";
  return {};
}

}  // namespace print
