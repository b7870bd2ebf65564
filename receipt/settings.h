// The settings of the receipt library, read once per loaded library, each
// from its environment variable when set, else from its key in section
// [Kelvora] of Kelvora.ini beside the library module:
// - OperatorPassword (KELVORA_OPERATOR_PASSWORD), the four digits that open
//   every receipt; "4826" when neither names it;
// - TraceFile (KELVORA_TRACE_FILE), the file that the command trace is
//   appended to; no trace when neither names one or the value is empty.
#pragma once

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

// The whole content of a file, or nullopt when it cannot be opened or read.
std::optional<std::string> ReadTextFile(const std::string& path);

struct LibrarySettings {
  OperatorPasswordSetting OperatorPassword;
  std::string TraceFile;
};

// The settings for a library whose module lies in `module_folder` (ending in
// its path separator; nullopt when unknown, and then no file is read). The
// file is read once, and only when an environment variable leaves a setting
// to it.
LibrarySettings LoadSettings(const std::optional<std::string>& module_folder,
                             const std::optional<std::string>& password_environment,
                             const std::optional<std::string>& trace_environment);

}  // namespace receipt
