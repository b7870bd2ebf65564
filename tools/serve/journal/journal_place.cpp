// Where the journal lives, on every platform alike: the database that a
// setting names, and the files of the JSON-lines journal of earlier builds
// beside it.
#include <algorithm>
#include <filesystem>

#include "journal/journal.h"
#include "journal/journal_place.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The JSON-lines files of `journal`: the file itself, or, when its name holds
// "{date}", one file a day; only those that exist, oldest day first.
std::vector<std::string> LinesJournalFiles(const std::string& journal) {
  constexpr std::string_view kDate = "{date}";
  const fs::path pattern = PathOf(journal);
  std::error_code ec;
  const std::string name = Utf8Of(pattern.filename());
  const std::size_t at = name.find(kDate);
  if (at == std::string::npos) {
    if (fs::exists(pattern, ec)) return {journal};
    return {};
  }
  const std::string before = name.substr(0, at);
  const std::string after = name.substr(at + kDate.size());
  std::vector<std::string> days;
  const fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
  for (fs::directory_iterator file(folder, ec), end; !ec && file != end; file.increment(ec)) {
    const std::string candidate = Utf8Of(file->path().filename());
    if (candidate.size() != before.size() + 10 + after.size() || !candidate.starts_with(before) ||
        !candidate.ends_with(after)) {
      continue;
    }
    const std::string date = candidate.substr(before.size(), 10);
    int64_t day = 0;
    if (ParseUtcTime(date, day)) days.push_back(date);
  }
  std::sort(days.begin(), days.end());
  std::vector<std::string> files;
  for (const std::string& day : days) files.push_back(Utf8Of(folder / PathOf(before + day + after)));
  return files;
}

}  // namespace

JournalPlace PlaceOfJournal(const std::string& setting) {
  const fs::path path = PathOf(setting);
  const std::string name = Utf8Of(path.filename());
  if (name.ends_with(".jsonl") || name.find("{date}") != std::string::npos) {
    return {Utf8Of(path.parent_path() / kJournalFileName), LinesJournalFiles(setting)};
  }
  return {setting, LinesJournalFiles(Utf8Of(path.parent_path() / kLinesJournalFileName))};
}

bool NothingAt(const std::string& path) {
  std::error_code ec;
  for (const std::string& file : {path, path + "-wal"}) {
    const auto size = fs::file_size(PathOf(file), ec);
    if (!ec && size != 0) return false;
  }
  return true;
}

}  // namespace serve
