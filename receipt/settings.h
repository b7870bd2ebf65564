// The settings of the receipt library, read once per loaded library, each
// from its environment variable when set, else from its key in section
// [Kelvora] of Kelvora.ini beside the library module:
// - OperatorPassword (KELVORA_OPERATOR_PASSWORD), the four digits that open
//   every receipt; "4826" when neither names it;
// - TraceFile (KELVORA_TRACE_FILE), the file that the command trace is
//   appended to; no trace when neither names one or the value is empty.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace receipt {

inline constexpr std::string_view kDefaultOperatorPassword = "4826";
inline constexpr const char* kOperatorPasswordVariable = "KELVORA_OPERATOR_PASSWORD";
inline constexpr std::string_view kSettingsFileName = "Kelvora.ini";
inline constexpr std::string_view kSettingsSection = "Kelvora";
inline constexpr std::string_view kOperatorPasswordKey = "OperatorPassword";
inline constexpr const char* kTraceFileVariable = "KELVORA_TRACE_FILE";
inline constexpr std::string_view kTraceFileKey = "TraceFile";

struct OperatorPasswordSetting {
  std::string value;
  // Where the value came from, for messages that must never show the value.
  std::string origin;
  bool valid = false;
};

// Exactly four ASCII digits: anything else would change the fields of the
// opening command.
bool IsValidOperatorPassword(std::string_view value);

// The value of `key` in `section` of an INI text: whitespace around names and
// values trimmed, whole-line ";" and "#" comments, section and key names
// compared without regard to ASCII case, the first matching key wins.
std::optional<std::string> FindIniValue(std::string_view ini_text, std::string_view section,
                                        std::string_view key);

// The environment wins over the file, the file over the default.
OperatorPasswordSetting ResolveOperatorPassword(const std::optional<std::string>& environment,
                                                const std::optional<std::string>& ini_text,
                                                std::string_view ini_path);

// The environment wins over the file, even when empty (which turns a trace
// named in the file off); one pair of double quotes around the value is
// dropped, as Windows users write paths with spaces. Empty: no trace.
std::string ResolveTraceFile(const std::optional<std::string>& environment,
                             const std::optional<std::string>& ini_text);

// The largest settings file that is read; a larger one is refused, so that
// a file that names an endless source can neither hang nor fill the memory.
inline constexpr std::size_t kMaxSettingsFileBytes = 65536;

// What reading the settings file gave. A file that exists but cannot be read
// is told apart from one that does not exist: only the latter may leave the
// settings at their defaults.
struct SettingsFileRead {
  enum class State { kMissing, kRead, kUnreadable };
  State state = State::kMissing;
  std::size_t size = 0;  // bytes placed in the caller's area, when read
  char why[128] = {};    // when unreadable: "it is a folder", ...
};

// The platform's reading of the settings file at `path` into `area`
// (`capacity` bytes): only a regular file of at most `capacity` bytes, opened
// so that it never blocks. Never throws.
using SettingsFileReader = SettingsFileRead (*)(const char* path, char* area, std::size_t capacity);

// Settings text as ASCII lines, from a file saved as ANSI, UTF-8 (with or
// without a byte-order mark) or UTF-16 (little- or big-endian, with a mark,
// or without one when the zero bytes of ASCII text tell its order). A UTF-16
// character outside ASCII becomes "?", which no valid value holds.
struct DecodedSettings {
  std::string text;
  // Why the encoding cannot be told; empty when `text` holds the settings.
  std::string problem;
};
DecodedSettings DecodeSettingsText(std::string_view bytes);

struct LibrarySettings {
  OperatorPasswordSetting OperatorPassword;
  std::string TraceFile;
  // Why every receipt must be refused (a settings file that exists but cannot
  // be read, so that its password is unknown); empty when none.
  std::string refusal;
};

// The settings for a library whose module lies in `module_folder` (ending in
// its path separator; nullopt when unknown, and then no file is read). The
// file is read once with `read_file`, and only when an environment variable
// leaves a setting to it.
LibrarySettings LoadSettings(const std::optional<std::string>& module_folder,
                             const std::optional<std::string>& password_environment,
                             const std::optional<std::string>& trace_environment, SettingsFileReader read_file);

}  // namespace receipt
