// Where the journal lives: one file, or, when its name holds "{date}", one
// file a day, named by the local date ("journal-{date}.jsonl" becomes
// "journal-2026-12-23.jsonl"), so that old days can be archived.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace serve {

inline constexpr std::string_view kJournalDate = "{date}";

// The file for `date` ("2026-12-23"); the path itself when not rotated.
std::string JournalFileFor(const std::string& journal, std::string_view date);

// The journal's files that exist, oldest day first; for a journal that is
// not rotated, the path itself whether it exists or not.
std::vector<std::string> ExistingJournalFiles(const std::string& journal);

}  // namespace serve
