// The journal as JSON lines, the form earlier builds kept it in and
// `--export` writes it: one object a line, "accepted", one "command" per
// command sent, "finished". A receipt accepted and never finished was cut
// off by a crash: in doubt. An export writes, after such a receipt's
// commands, the operator's "resolved" record when it was settled.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/receipt_printing.h"

namespace serve {

enum class ReceiptState { kQueued, kPrinting, kPrinted, kIncomplete, kPortUnavailable, kInDoubt };

std::string_view StateName(ReceiptState state);
// The state named `name`; false for a name that is none.
bool StateNamed(std::string_view name, ReceiptState& state);

// An operator's decision on a receipt in doubt: whether it came out of the
// printer.
struct Resolution {
  bool printed = false;
  std::string note;  // empty when none was given
  std::string time;  // when it was settled, UTC, as `JournalReceipt::time`
};

// One attempt at a receipt, as the journal keeps it.
struct JournalReceipt {
  std::string id;
  std::string time;  // when it was received, UTC, "2026-12-23T21:50:01.123Z"
  int32_t port = 0;
  std::string receipt_json;  // canonical, without the id
  ReceiptState state = ReceiptState::kInDoubt;
  std::vector<CommandOutcome> commands;
  // An attempt in doubt that an operator settled; its `state` is then
  // kPrinted when it printed, and stays kInDoubt when it did not.
  std::optional<Resolution> resolution;
};

std::string AcceptedRecord(const JournalReceipt& receipt);
std::string CommandRecord(std::string_view id, const CommandOutcome& command);
std::string FinishedRecord(std::string_view id, ReceiptState state);
// {"record":"resolved","id":...,"printed":true,"note":"...","time":"..."}
std::string ResolvedRecord(std::string_view id, const Resolution& resolution);

// One record of a line, as ReadJournalRecord reads it.
struct JournalRecord {
  enum class Kind : uint8_t { kAccepted, kCommand, kFinished, kResolved };
  Kind kind = Kind::kAccepted;
  // The record's id; an accepted record's time, port and receipt too.
  JournalReceipt receipt;
  CommandOutcome command;                       // a command record's
  ReceiptState state = ReceiptState::kInDoubt;  // a finished record's
};

// The record that `line` (without its "\n") holds. False when it holds
// none, with `damage` saying what is wrong with it for people; `damage` is
// empty for a blank line, which holds nothing to lose. A "resolved" record
// is read, not checked: earlier builds knew none.
bool ReadJournalRecord(std::string_view line, JournalRecord& record, std::string& damage);

// The whole record that a damaged line ends in, as a line cut short by a
// crash and continued by the next record does: the text from a
// `{"record":` at `from` or later to the end of the line that reads as one
// record, the earliest such. False when there is none.
bool ReadRecordAtEnd(std::string_view line, std::size_t from, JournalRecord& record);

}  // namespace serve
