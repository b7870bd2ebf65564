// The journal's records, one JSON object a line: "accepted" (made durable
// before the port opens), one "command" per command sent, "finished". A
// receipt accepted and never finished was cut off by a crash: in doubt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "receipt_printing.h"

namespace serve {

enum class ReceiptState { kQueued, kPrinting, kPrinted, kIncomplete, kPortUnavailable, kInDoubt };

std::string_view StateName(ReceiptState state);

// A receipt as the journal keeps it.
struct JournalReceipt {
  std::string id;
  std::string time;  // when it was received, UTC, "2026-12-23T21:50:01.123Z"
  int32_t port = 0;
  std::string receipt_json;  // canonical, without the id
  ReceiptState state = ReceiptState::kInDoubt;
  std::vector<CommandOutcome> commands;
};

std::string AcceptedRecord(const JournalReceipt& receipt);
std::string CommandRecord(std::string_view id, const CommandOutcome& command);
std::string FinishedRecord(std::string_view id, ReceiptState state);

// What the journal says of each receipt, in the order they were accepted.
struct JournalIndexEntry {
  std::string id;
  std::string time;
  ReceiptState state = ReceiptState::kInDoubt;
  uint64_t offset = 0;  // of its accepted record
  uint64_t receipt_hash = 0;
};

// Reads every record of `content`; a line that is not a whole record (the
// last one, cut short by a crash) is passed over. An id accepted again after
// a finished attempt is the later attempt.
std::vector<JournalIndexEntry> IndexJournal(std::string_view content);

// The receipt whose accepted record starts `content`, with the commands and
// the end that follow it; state in doubt when no finished record follows.
// False when `content` does not start with an accepted record.
bool ReadJournalReceipt(std::string_view content, JournalReceipt& receipt);

// FNV-1a of the canonical receipt: a quick test that two receipts differ.
uint64_t ReceiptHash(std::string_view receipt_json);

}  // namespace serve
