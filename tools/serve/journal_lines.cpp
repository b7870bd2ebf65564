/*
 * Writes the journal's records as JSON text and rebuilds receipts from such lines. The four record
 * functions return one object each, without a newline. ReadJournalLines goes through the content
 * once, in order: an accepted record starts an attempt, and command and finished records are
 * matched by id to the attempt still open. Order therefore matters, since a command or an end
 * ahead of its accepted record finds nothing to join. Lines that do not parse or lack a needed
 * member are skipped without an error.
 */
#include "journal_lines.h"

#include <unordered_map>

#include "json.h"
#include "json_writer.h"

namespace serve {
namespace {

// Shared by the functions that write records and the one that reads them, so both sides agree on
// the kinds.
constexpr std::string_view kAccepted = "accepted";
constexpr std::string_view kCommand = "command";
constexpr std::string_view kFinished = "finished";
constexpr std::string_view kResolved = "resolved";

// StateName and StateNamed both search this table, so a state listed here survives being written
// and read back. A new state needs a row, or it is written as "in_doubt".
const std::pair<ReceiptState, std::string_view> kStateNames[] = {
    {ReceiptState::kQueued, "queued"},       {ReceiptState::kPrinting, "printing"},
    {ReceiptState::kPrinted, "printed"},     {ReceiptState::kIncomplete, "incomplete"},
    {ReceiptState::kPortUnavailable, "port_unavailable"}, {ReceiptState::kInDoubt, "in_doubt"},
};

// The pointer leads into `value` and lasts no longer than it does. Null covers both a missing
// member and one of another kind.
const std::string* StringMember(const json::Value& value, std::string_view name) {
  const json::Value* member = value.Find(name);
  return member != nullptr && member->kind == json::Kind::kString ? &member->text : nullptr;
}

// The number is kept as text, and the whole text must be used up: for "12.5" stol stops after 2 of
// 4 characters, and for "1e3" after 1 of 3, so both are refused. `number` is left as it was on
// failure.
bool IntegerMember(const json::Value& value, std::string_view name, int32_t& number) {
  const json::Value* member = value.Find(name);
  if (member == nullptr || member->kind != json::Kind::kNumber) return false;
  try {
    std::size_t used = 0;
    const long parsed = std::stol(member->text, &used);
    if (used != member->text.size()) return false;
    number = static_cast<int32_t>(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One line's record: its kind and id, or false for a line that is not one.
bool ParseRecord(std::string_view line, json::ParseResult& parsed, std::string& kind, std::string& id) {
  if (line.empty()) return false;
  parsed = json::ParseJson(line);
  if (!parsed.error.empty() || parsed.value.kind != json::Kind::kObject) return false;
  const std::string* record = StringMember(parsed.value, "record");
  const std::string* record_id = StringMember(parsed.value, "id");
  // `kind` and `id` are set only once both are known to be there, so a refused line leaves them
  // unchanged.
  if (record == nullptr || record_id == nullptr) return false;
  kind = *record;
  id = *record_id;
  return true;
}

// Calls `take(line)` for each line. The last one may lack its "\n": cut
// short by a crash, it is no whole record and is passed over by the parse.
template <typename Take>
void ForEachLine(std::string_view content, Take take) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    take(content.substr(start, end - start));
    // Steps over the newline. For "a\nb" the starts are 0, 2 and then 4, past the size of 3, which
    // ends the loop; a final newline yields no extra empty line.
    start = end + 1;
  }
}

}  // namespace

std::string_view StateName(ReceiptState state) {
  for (const auto& [value, text] : kStateNames) {
    if (value == state) return text;
  }
  return "in_doubt";
}

bool StateNamed(std::string_view name, ReceiptState& state) {
  for (const auto& [value, text] : kStateNames) {
    if (text == name) {
      state = value;
      return true;
    }
  }
  return false;
}

// receipt_json goes in as it stands, so it must already be one complete JSON value without line
// breaks; CanonicalJson gives that form.
std::string AcceptedRecord(const JournalReceipt& receipt) {
  return json::JsonObject()
      .String("record", kAccepted)
      .String("id", receipt.id)
      .String("time", receipt.time)
      .Number("port", receipt.port)
      .Raw("receipt", receipt.receipt_json)
      .Done();
}

std::string CommandRecord(std::string_view id, const CommandOutcome& command) {
  return json::JsonObject()
      .String("record", kCommand)
      .String("id", id)
      .Number("SequenceNumber", command.SequenceNumber)
      .String("text", command.text)
      .Number("result", command.result)
      .String("status", command.status_hex)
      .String("data", command.data_hex)
      .Done();
}

std::string FinishedRecord(std::string_view id, ReceiptState state) {
  return json::JsonObject().String("record", kFinished).String("id", id).String("state", StateName(state)).Done();
}

std::string ResolvedRecord(std::string_view id, const Resolution& resolution) {
  return json::JsonObject()
      .String("record", kResolved)
      .String("id", id)
      .Boolean("printed", resolution.printed)
      .String("note", resolution.note)
      .String("time", resolution.time)
      .Done();
}

std::vector<JournalReceipt> ReadJournalLines(std::string_view content) {
  std::vector<JournalReceipt> receipts;
  // Each id's attempt still open: its commands and its end follow it,
  // whatever other records come between.
  std::unordered_map<std::string, std::size_t> open;
  // Reused from line to line: pointers got from it hold only until the next parse, which is why
  // the strings below are copied into the receipt.
  json::ParseResult parsed;
  std::string kind, id;
  ForEachLine(content, [&](std::string_view line) {
    if (!ParseRecord(line, parsed, kind, id)) return;
    if (kind == kAccepted) {
      JournalReceipt receipt;
      const std::string* time = StringMember(parsed.value, "time");
      const json::Value* body = parsed.value.Find("receipt");
      if (time == nullptr || body == nullptr || body->kind != json::Kind::kObject ||
          !IntegerMember(parsed.value, "port", receipt.port)) {
        return;
      }
      receipt.id = id;
      receipt.time = *time;
      // Written out afresh, so the spacing in the stored line does not affect later comparisons.
      receipt.receipt_json = json::CanonicalJson(*body);
      // Holds until a finished record says otherwise, so content that ends early leaves the
      // attempt in doubt.
      receipt.state = ReceiptState::kInDoubt;
      // An index rather than a pointer, since the vector may move its elements as it grows. It is
      // taken before push_back, when the size is the new element's place. A second accepted record
      // for an id takes over the entry: with attempts at 0 and 1, later commands go to 1, and 0
      // stays in doubt.
      open[id] = receipts.size();
      receipts.push_back(std::move(receipt));
      return;
    }
    const auto found = open.find(id);
    if (found == open.end()) return;
    // The reference stays valid because nothing is added to `receipts` on this path.
    JournalReceipt& receipt = receipts[found->second];
    if (kind == kCommand) {
      CommandOutcome command;
      const std::string* text = StringMember(parsed.value, "text");
      const std::string* status = StringMember(parsed.value, "status");
      const std::string* data = StringMember(parsed.value, "data");
      // A command is taken whole or not at all; the attempt stays open for the records after it.
      if (text == nullptr || status == nullptr || data == nullptr ||
          !IntegerMember(parsed.value, "SequenceNumber", command.SequenceNumber) ||
          !IntegerMember(parsed.value, "result", command.result)) {
        return;
      }
      command.text = *text;
      command.status_hex = *status;
      command.data_hex = *data;
      receipt.commands.push_back(std::move(command));
    } else if (kind == kFinished) {
      const std::string* state = StringMember(parsed.value, "state");
      ReceiptState value{};
      // An unknown state name changes nothing, so the attempt stays open and in doubt. A known one
      // closes it, and further commands for the id are ignored until it is accepted again.
      if (state != nullptr && StateNamed(*state, value)) {
        receipt.state = value;
        open.erase(found);
      }
    }
  });
  return receipts;
}

}  // namespace serve
