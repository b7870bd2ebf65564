/*
 * Turns journal records into JSON lines and back. The writers and the reader share one set of kind
 * and state names, so what is written here can be read again. A line is parsed, matched to its
 * kind by its "record" text, and only then are the members of that kind read, so that a refusal
 * can say what was lacking. ReadRecordAtEnd repeats that whole reading on ever shorter tails of a
 * damaged line. Nothing here keeps state between calls.
 */
#include "journal/journal_lines.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "json.h"
#include "json_writer.h"

namespace serve {
namespace {

constexpr std::string_view kAccepted = "accepted";
constexpr std::string_view kCommand = "command";
constexpr std::string_view kFinished = "finished";
constexpr std::string_view kResolved = "resolved";

// Read in both directions, by StateName and StateNamed, so each state and each text stands here
// once.
const std::pair<ReceiptState, std::string_view> kStateNames[] = {
    {ReceiptState::kQueued, "queued"},       {ReceiptState::kPrinting, "printing"},
    {ReceiptState::kPrinted, "printed"},     {ReceiptState::kIncomplete, "incomplete"},
    {ReceiptState::kPortUnavailable, "port_unavailable"}, {ReceiptState::kInDoubt, "in_doubt"},
};

// The pointer is into `value` and lives no longer than it does. A missing member and one of
// another type both give null.
const std::string* StringMember(const json::Value& value, std::string_view name) {
  const json::Value* member = value.Find(name);
  return member != nullptr && member->kind == json::Kind::kString ? &member->text : nullptr;
}

bool IntegerMember(const json::Value& value, std::string_view name, int32_t& number) {
  const json::Value* member = value.Find(name);
  if (member == nullptr || member->kind != json::Kind::kNumber) return false;
  try {
    std::size_t used = 0;
    const long parsed = std::stol(member->text, &used);
    // std::stol stops at the first character it cannot use: "1.5" parses as 1 with one of three
    // characters used, and is refused here rather than cut to 1.
    if (used != member->text.size()) return false;
    number = static_cast<int32_t>(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A record's members past its kind and id, as its kind has them; false
// when one is missing or of another type.
bool ReadMembers(const json::Value& value, JournalRecord& record) {
  switch (record.kind) {
    case JournalRecord::Kind::kAccepted: {
      const std::string* time = StringMember(value, "time");
      const json::Value* body = value.Find("receipt");
      if (time == nullptr || body == nullptr || body->kind != json::Kind::kObject ||
          !IntegerMember(value, "port", record.receipt.port)) {
        return false;
      }
      record.receipt.time = *time;
      record.receipt.receipt_json = json::CanonicalJson(*body);
      // Acceptance alone proves no end, so the receipt counts as in doubt until a finished record
      // says otherwise.
      record.receipt.state = ReceiptState::kInDoubt;
      return true;
    }
    case JournalRecord::Kind::kCommand: {
      const std::string* text = StringMember(value, "text");
      const std::string* status = StringMember(value, "status");
      const std::string* data = StringMember(value, "data");
      if (text == nullptr || status == nullptr || data == nullptr ||
          !IntegerMember(value, "SequenceNumber", record.command.SequenceNumber) ||
          !IntegerMember(value, "result", record.command.result)) {
        return false;
      }
      record.command.text = *text;
      record.command.status_hex = *status;
      record.command.data_hex = *data;
      return true;
    }
    case JournalRecord::Kind::kFinished: {
      const std::string* state = StringMember(value, "state");
      // A state name that is not in kStateNames makes the whole record refused.
      return state != nullptr && StateNamed(*state, record.state);
    }
    case JournalRecord::Kind::kResolved: return true;
  }
  return false;
}

// Each kind of record, and what a record of it lacks when ReadMembers
// refuses it.
struct RecordKind {
  JournalRecord::Kind kind;
  std::string_view name;
  // Must have text for every kind that ReadMembers can refuse: the import takes a refusal with
  // empty damage for a blank line and reports nothing. A resolved record is never refused, so its
  // text is empty.
  std::string_view incomplete;
};
constexpr RecordKind kKinds[] = {
    {.kind = JournalRecord::Kind::kAccepted, .name = kAccepted,
     .incomplete = "an accepted record without its time, port or receipt"},
    {.kind = JournalRecord::Kind::kCommand, .name = kCommand,
     .incomplete = "a command record without its SequenceNumber, text, result, status or data"},
    {.kind = JournalRecord::Kind::kFinished, .name = kFinished,
     .incomplete = "a finished record without a state that this service knows"},
    {.kind = JournalRecord::Kind::kResolved, .name = kResolved, .incomplete = ""},
};

}  // namespace

// A value without a name is written as in doubt, the state that claims least.
std::string_view StateName(ReceiptState state) {
  for (const auto& [value, text] : kStateNames) {
    if (value == state) return text;
  }
  return "in_doubt";
}

// `state` is left as it was when the name is unknown.
bool StateNamed(std::string_view name, ReceiptState& state) {
  for (const auto& [value, text] : kStateNames) {
    if (text == name) {
      state = value;
      return true;
    }
  }
  return false;
}

// "record" comes first in this and the other writers because ReadRecordAtEnd finds a record by
// that opening. The receipt goes in as it stands, so it must already be JSON without a line break.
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

bool ReadJournalRecord(std::string_view line, JournalRecord& record, std::string& damage) {
  damage.clear();
  // A line of "\r" alone, as a file with CRLF endings has for an empty one, counts as blank too.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return false;
  const json::ParseResult parsed = json::ParseJson(line);
  if (!parsed.error.empty()) {
    damage = "no JSON (column " + std::to_string(parsed.error_position.column) + ": " + parsed.error + ")";
    return false;
  }
  const std::string* kind = StringMember(parsed.value, "record");
  const std::string* id = StringMember(parsed.value, "id");
  if (parsed.value.kind != json::Kind::kObject || kind == nullptr || id == nullptr) {
    damage = "no record: a record is an object with the texts \"record\" and \"id\"";
    return false;
  }
  const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [kind](const RecordKind& each) { return each.name == *kind; });
  if (known == std::end(kKinds)) {
    damage = "a record of a kind that the JSON-lines journal does not hold";
    return false;
  }
  // The import hands in the same record for line after line, so what the last one left is cleared
  // first. After a false return the record may be half filled and is not to be used.
  record = JournalRecord{};
  record.kind = known->kind;
  record.receipt.id = *id;
  if (!ReadMembers(parsed.value, record)) {
    damage = known->incomplete;
    return false;
  }
  return true;
}

// With `{"record":"com{"record":"finished","id":"a","state":"printed"}` and `from` 1, the first
// start found is at 14, and the text from there reads as a finished record. The import passes 1
// for a line already tried whole, and 0 for one that lost its start, whose kept end may begin with
// a record.
bool ReadRecordAtEnd(std::string_view line, std::size_t from, JournalRecord& record) {
  constexpr std::string_view kStart = R"({"record":)";
  std::string damage;
  // Going on from `at + 1` passes over a start whose text to the end of the line is no single
  // record, such as the first of two records run together; the second is then tried.
  for (std::size_t at = line.find(kStart, from); at != std::string_view::npos; at = line.find(kStart, at + 1)) {
    if (ReadJournalRecord(line.substr(at), record, damage)) return true;
  }
  return false;
}

}  // namespace serve
