// The JSON-lines journal's lines of one receipt "a", written out by hand, for the
// journal's tests and its import's.
#pragma once

#include <initializer_list>
#include <string>

#include "journal/journal_lines.h"

namespace serve::lines_records {

inline const std::string kAccepted =
    R"({"record":"accepted","id":"a","time":"2026-12-23T10:00:00.000Z","port":1,"receipt":{"kind":"storno","items":[]}})";
inline const std::string kCommand =
    R"({"record":"command","id":"a","SequenceNumber":45,"text":"U1,****,1","result":0,"status":"808182838485","data":"3031"})";
inline const std::string kFinished = R"({"record":"finished","id":"a","state":"printed"})";

// Each line with its "\n".
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `line`, a record of "a", as one of `id`.
inline std::string Renamed(std::string line, const std::string& id) {
  line.replace(line.find("\"id\":\"a\""), 8, "\"id\":\"" + id + "\"");
  return line;
}

// A receipt as the service accepts it.
inline JournalReceipt Sample(const std::string& id, const std::string& time = "2026-12-23T10:00:00.000Z") {
  return {id, time, 1, R"({"kind":"storno","items":[]})", ReceiptState::kQueued, {}, std::nullopt};
}

}  // namespace serve::lines_records
