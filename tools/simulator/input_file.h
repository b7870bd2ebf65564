// Files the simulator reads (fault scripts, record files): whole, bounded in
// size, and only regular files, so that a device or a pipe named by mistake
// cannot keep it from starting.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Reads the regular file at `path`, at most `limit` bytes, into `text`
// without a leading UTF-8 byte order mark. Returns false, with "PATH: reason"
// in `error`, when it cannot.
bool ReadInputFile(const std::string& path, size_t limit, std::string& text, std::string& error);

}  // namespace sim
