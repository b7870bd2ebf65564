// Times as the API shows them: UTC, "2026-12-23T21:50:00.444Z".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serve {

// Now, to the millisecond.
std::string UtcNow();

// Milliseconds since 1970 of `text`: "2026-12-23", "2026-12-23T21:50:00Z",
// with a fraction of a second ("...:00.4Z", "...:00.444Z") and with "Z" or
// an offset ("+01:00", "-0530"). False for anything else, a day that does
// not exist among them.
bool ParseUtcTime(std::string_view text, int64_t& milliseconds);

}  // namespace serve
