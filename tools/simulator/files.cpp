#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quote_text.h"

namespace sim {

bool ReadInputFile(const std::string& path, size_t limit, std::string& text, std::string& error) {
  const std::string shown = quote_text::SafeText(path);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file || fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    error = shown + ": cannot be read";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = shown + ": not a regular file";
    return false;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ReadSome(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      error = shown + ": cannot be read";
      return false;
    }
    // A file that grows while it is read is still held to the limit.
    if (text.size() + static_cast<size_t>(got) > limit) {
      error = shown + ": larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return true;
}

}  // namespace sim
