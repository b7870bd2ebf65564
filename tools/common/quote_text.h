// How the tools' messages show what they quote from their input (a value of
// a receipt file, a command-line argument, an option value, a file name):
// a control byte in a message would act on the terminal instead of being
// read, and a value of a thousand characters would bury the message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quote_text {

// Characters of a value that a message shows; a longer value is cut there.
inline constexpr size_t kShownCharacters = 60;

// For SafeText's `max_characters`: the whole value, however long.
inline constexpr size_t kWholeText = static_cast<size_t>(-1);

// `text`, taken as UTF-8, as a message may show it: every control byte and
// DEL as "\x1B" (two upper-case hex digits), a C1 control character as
// "\u009B", each byte that is not UTF-8 as "\xFF"; the rest unchanged. A
// backslash stays single (Windows paths are full of them). After
// `max_characters` characters (an escape counts as the one character it
// stands for; a character is never cut in half) the rest is left off and
// "…" (U+2026) marks the cut.
std::string SafeText(std::string_view text, size_t max_characters = kShownCharacters);

// SafeText in double quotes: "\"Tea\"".
std::string Quoted(std::string_view text, size_t max_characters = kShownCharacters);

}  // namespace quote_text
