// The OperatorPassword setting: the four digits that open every receipt.
// Read once per loaded library: the environment variable
// KELVORA_OPERATOR_PASSWORD when set, else key OperatorPassword of section
// [Kelvora] in Kelvora.ini beside the library module, else "4826".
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

// The whole content of a file, or nullopt when it cannot be opened or read.
std::optional<std::string> ReadTextFile(const std::string& path);

// The setting for a library whose module lies in `module_folder` (ending in
// its path separator; nullopt when unknown, and then no file is read).
OperatorPasswordSetting LoadOperatorPassword(const std::optional<std::string>& module_folder,
                                             const std::optional<std::string>& environment);

}  // namespace receipt
