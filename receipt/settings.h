// The settings of the receipt library, read once per loaded library, each
// from its environment variable when set, else from its key in section
// [Kelvora] of Kelvora.ini beside the library module:
// - OperatorPassword (KELVORA_OPERATOR_PASSWORD), the four digits that open
//   every receipt; "4826" when neither names it;
// - TraceFile (KELVORA_TRACE_FILE), the file that the command trace is
//   appended to; no trace when neither names one or the value is empty.
// Everything is kept in fixed areas: nothing here takes memory from the heap.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace receipt {

inline constexpr std::string_view kDefaultOperatorPassword = "4826";
inline constexpr const char* kOperatorPasswordVariable = "KELVORA_OPERATOR_PASSWORD";
inline constexpr std::string_view kSettingsFileName = "Kelvora.ini";
inline constexpr std::string_view kSettingsSection = "Kelvora";
inline constexpr std::string_view kOperatorPasswordKey = "OperatorPassword";
inline constexpr const char* kTraceFileVariable = "KELVORA_TRACE_FILE";
inline constexpr std::string_view kTraceFileKey = "TraceFile";

// The longest path that Windows takes, and the longest value of an
// environment variable: a module folder, a trace file or a setting's value.
inline constexpr std::size_t kMaxPath = 32767;

// The largest settings file that is read; a larger one is refused, so that
// a file that names an endless source can neither hang nor fill the memory.
inline constexpr std::size_t kMaxSettingsFileBytes = 65536;

// Exactly four ASCII digits: anything else would change the fields of the
// opening command.
bool IsValidOperatorPassword(std::string_view value);

// What reading the settings file gave. A file that exists but cannot be read
// is told apart from one that does not exist: only the latter may leave the
// settings at their defaults.
struct SettingsFileRead {
  enum class State { kMissing, kRead, kUnreadable };
  State state = State::kMissing;
  std::size_t size = 0;  // bytes placed in the caller's area, when read
  char why[128] = {};    // when unreadable: "it is a folder", ...
};

// A reading that found the file but could not read it, and why.
SettingsFileRead UnreadableSettingsFile(std::string_view why);

// The platform's reading of the settings file at `path` into `area`
// (`capacity` bytes): only a regular file, at most `capacity` bytes of it,
// opened so that it never blocks.
using SettingsFileReader = SettingsFileRead (*)(const char* path, char* area, std::size_t capacity);

// Settings text as ASCII lines, decoded in place from the `size` bytes at
// `bytes` of a file saved as ANSI, UTF-8 (with or without a byte-order mark)
// or UTF-16 (little- or big-endian, with a mark, or without one when the
// zero bytes of ASCII text tell its order). A UTF-16 character outside ASCII
// becomes "?", which no valid value holds.
struct DecodedSettings {
  std::string_view text;  // within `bytes`
  // Why the encoding cannot be told; nullptr when `text` holds the settings.
  const char* problem = nullptr;
};
DecodedSettings DecodeSettingsText(char* bytes, std::size_t size);

// The value of `key` in `section` of an INI text: whitespace around names and
// values trimmed, whole-line ";" and "#" comments, section and key names
// compared without regard to ASCII case, the first matching key wins. The
// value lies within `ini_text`.
std::optional<std::string_view> FindIniValue(std::string_view ini_text, std::string_view section,
                                             std::string_view key);

struct OperatorPasswordSetting {
  // The value as it was given; a longer one than this keeps is never valid.
  std::string_view value() const { return {kept, length}; }
  // Where the value came from, for messages that must never show the value.
  std::string_view origin;
  bool valid = false;
  char kept[16] = {};
  std::size_t length = 0;
};

// A setting's value as a settings file gives it, and where it came from
// (the file's path, for messages).
struct SettingFromFile {
  std::string_view value;
  std::string_view origin;
};

// The environment wins over the file, the file over the default: the one
// order of the password, for Kelvora.ini and for a tool's own settings file
// alike. `origin` of a value from the file is `from_file->origin`, which
// must outlive the setting.
OperatorPasswordSetting ResolveOperatorPassword(std::optional<std::string_view> environment,
                                                std::optional<SettingFromFile> from_file);

// The same with the file's value as the key OperatorPassword in section
// [Kelvora] of `ini_text` gives it, from `ini_path`.
OperatorPasswordSetting ResolveOperatorPassword(std::optional<std::string_view> environment,
                                                std::optional<std::string_view> ini_text,
                                                std::string_view ini_path);

// The environment wins over the file, even when empty (which turns a trace
// named in the file off); one pair of double quotes around the value is
// dropped, as Windows users write paths with spaces. Empty: no trace. The
// value lies within `environment` or `ini_text`.
std::string_view ResolveTraceFile(std::optional<std::string_view> environment,
                                  std::optional<std::string_view> ini_text);

// The settings of one loaded library, with the areas that hold them; filled
// in place by LoadSettings and never copied.
struct LibrarySettings {
  LibrarySettings() = default;
  LibrarySettings(const LibrarySettings&) = delete;
  LibrarySettings& operator=(const LibrarySettings&) = delete;

  OperatorPasswordSetting OperatorPassword;
  std::string_view TraceFile;  // empty: no trace
  // Why every receipt must be refused (a settings file that exists but cannot
  // be read, so that its password is unknown); empty when none.
  std::string_view refusal;
  // One line for standard error when the settings are read (a TraceFile too
  // long to be a path); empty when none.
  std::string_view notice;

  char ini_path[kMaxPath + 16] = {};
  char trace_file[kMaxPath + 1] = {};
  char refusal_area[kMaxPath + 256] = {};
  char notice_area[kMaxPath + 256] = {};
};

// Fills `settings` for a library whose module lies in `module_folder` (ending
// in its path separator, at most kMaxPath bytes; nullopt when unknown, and
// then no file is read). The file is read with `read_file`, and only when an
// environment variable leaves a setting to it. Not reentrant: it decodes the
// file in one area of its own.
void LoadSettings(LibrarySettings& settings, std::optional<std::string_view> module_folder,
                  std::optional<std::string_view> password_environment,
                  std::optional<std::string_view> trace_environment, SettingsFileReader read_file);

}  // namespace receipt
