#include <windows.h>

#include "console.h"

namespace print {

// GetConsoleOutputCP gives 0 without a console (output to a file or pipe):
// then there is nothing to set or restore.
Utf8Console::Utf8Console() : previous_(GetConsoleOutputCP()) {
  if (previous_ != 0) SetConsoleOutputCP(CP_UTF8);
}

Utf8Console::~Utf8Console() {
  if (previous_ != 0) SetConsoleOutputCP(previous_);
}

}  // namespace print
