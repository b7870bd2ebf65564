#include "console.h"

namespace print {

// Terminals here take UTF-8 as it comes.
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

}  // namespace print
