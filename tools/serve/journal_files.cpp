/*
 * Maps a journal path holding the date placeholder to the file of one day, and finds the days
 * already on disk. ExistingJournalFiles splits the file name around the placeholder, keeps the
 * folder entries that match both parts with a date between them, sorts the dates, and builds the
 * paths again through JournalFileFor. A path without the placeholder bypasses the search.
 */
#include "journal_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace serve {
namespace {

namespace fs = std::filesystem;

// Going through char8_t makes the path read the bytes as UTF-8; on Windows a plain std::string
// would be taken in the active code page.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Tests the shape alone, four digits, two and two with dashes between, and not whether the
// calendar has such a day.
bool IsDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string JournalFileFor(const std::string& journal, std::string_view date) {
  const std::size_t at = journal.find(kJournalDate);
  if (at == std::string::npos) return journal;
  return journal.substr(0, at) + std::string(date) + journal.substr(at + kJournalDate.size());
}

std::vector<std::string> ExistingJournalFiles(const std::string& journal) {
  const std::size_t at = journal.find(kJournalDate);
  if (at == std::string::npos) return {journal};
  const fs::path pattern = PathOf(journal);
  const std::string name = Utf8Of(pattern.filename());
  const std::size_t in_name = name.find(kJournalDate);
  // "{date}" in a folder's name would rotate folders: only the file's name
  // takes the date.
  if (in_name == std::string::npos) return {};
  const std::string before = name.substr(0, in_name);
  const std::string after = name.substr(in_name + kJournalDate.size());
  std::vector<std::string> days;
  std::error_code ec;
  // A bare file name has an empty parent path, which cannot be listed, so the current folder
  // stands in.
  const fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
  // With the error code form nothing is thrown: a folder that cannot be opened gives an empty
  // list, and an error midway ends the search with the days found so far.
  for (fs::directory_iterator file(folder, ec), end; !ec && file != end; file.increment(ec)) {
    const std::string candidate = Utf8Of(file->path().filename());
    // Checked first so that the start and the end compared below cannot overlap or run out of
    // range. For "journal-{date}.jsonl" the length must be 8 + 10 + 6 = 24.
    if (candidate.size() != before.size() + 10 + after.size()) continue;
    if (candidate.compare(0, before.size(), before) != 0 ||
        candidate.compare(candidate.size() - after.size(), after.size(), after) != 0) {
      continue;
    }
    const std::string date = candidate.substr(before.size(), 10);
    if (IsDate(date)) days.push_back(date);
  }
  // Folder order is unspecified; dates written year first sort by age as plain text.
  std::sort(days.begin(), days.end());
  std::vector<std::string> files;
  for (const std::string& day : days) files.push_back(JournalFileFor(journal, day));
  return files;
}

}  // namespace serve
