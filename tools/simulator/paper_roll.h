// The paper roll: the receipts that the commands make, as a person would
// read them off the printer (what --journal and --journal-json write; not
// the print service's durable journal). It understands the receipt commands
// (openings "0" and "U" with the operator password, item lines "1", payment
// lines and the refund total "5", closings "8" and "V") and shows every
// other command raw. Pure logic: the session hands over each command with
// its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.h"

namespace sim {

// Amounts are Currency values (signed counts of ten-thousandths), their
// exact products and sums; no floating point. This is wide enough for the
// product of any two Currency values.
__extension__ typedef __int128 WideAmount;

inline constexpr int kCurrencyDecimals = 4;                  // ten-thousandths
inline constexpr int kLineDecimals = 2 * kCurrencyDecimals;  // price x quantity

// Reads an amount text: an optional "-", digits, and optionally one of the
// `separators` ("." or ".,") followed by 1 to 4 digits. Returns the count of
// ten-thousandths, or nothing for any other text and for a value outside the
// Currency range.
std::optional<int64_t> ParseAmountText(std::string_view text, std::string_view separators);

// The exact decimal text of `value` counted in units of 10^-decimals, with
// "." and without trailing fraction zeros: "12.5", "-0.0001", "3".
std::string FormatAmount(WideAmount value, int decimals);

struct RollCommand {
  double t = 0;
  uint8_t seq = 0;
  Bytes command;            // CMD followed by DATA
  bool carried_out = true;  // the printer replied, so it printed the line
  std::string answer;       // how it was answered, as the frame log says
};

// One command as the paper roll reads it.
struct ReceiptLine {
  enum class Type { kOpening, kItem, kPayment, kNothingPaid, kRefundTotal, kClosing, kOther };

  Type type = Type::kOther;
  RollCommand source;
  // kItem. Texts are the Windows-1251 bytes as sent.
  Bytes text;
  Bytes text2;
  uint8_t tax_group = 0;
  int64_t price = 0;
  int64_t quantity = 0;
  std::optional<int64_t> discount;
  WideAmount amount = 0;  // price x quantity, in units of 10^-kLineDecimals
  // kPayment.
  char payment_type = 0;  // 'D' or 'P'
  int64_t paid = 0;
  // kOpening: whether the data has the form "1,<password>,1". kOther: why the
  // line is not understood.
  bool well_formed = true;
  std::string note;
};

// Reads one command; a line that the paper roll cannot read is kOther with the
// reason in `note`.
ReceiptLine ReadReceiptLine(const RollCommand& command);

struct Receipt {
  enum class Kind { kRegular, kStorno };
  enum class End { kClosing, kNextOpening, kStop };

  Kind kind = Kind::kRegular;
  std::vector<ReceiptLine> lines;  // the opening first, in the order received
  End end = End::kStop;
  double ended_t = 0;
  // Opened and closed with its own closing code, both carried out.
  bool complete = false;
  // The amounts of the printed items; nothing when the sum leaves the range
  // that the paper roll can add up exactly.
  std::optional<WideAmount> total;
};

// A finished receipt, or a command that came while no receipt was open.
using RollEntry = std::variant<Receipt, ReceiptLine>;

class PaperRoll {
 public:
  using Sink = std::function<void(const RollEntry&)>;
  explicit PaperRoll(Sink sink) : sink_(std::move(sink)) {}

  void Take(const RollCommand& command);
  // No more commands come: a receipt still open ends incomplete.
  void Stop(double t);

 private:
  void Finish(Receipt::End end, double t);

  Sink sink_;
  std::optional<Receipt> open_;
};

// The entry for people, in UTF-8, one or more lines each ending in "\n"; the
// operator password shows as "****". `clock` turns seconds since the start
// into a time of day.
std::string RenderRollText(const RollEntry& entry, const std::function<std::string(double)>& clock);

// The entry as one JSON object without a line end; amounts are decimal
// strings with ".".
std::string RenderRollJson(const RollEntry& entry);

}  // namespace sim
