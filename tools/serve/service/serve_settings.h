// The service's settings: kelvora-serve.ini beside the program (section
// [kelvora-serve]), each value overridable on the command line. One table
// gives each setting's key, flag, default, limits and help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace serve {

inline constexpr const char* kSettingsFileName = "kelvora-serve.ini";
inline constexpr const char* kSettingsSection = "kelvora-serve";
inline constexpr const char* kDefaultAddress = "127.0.0.1";
inline constexpr uint16_t kDefaultHttpPort = 8471;
// A token shorter than this is guessed too soon to guard a printer.
inline constexpr std::size_t kMinTokenLength = 16;
// The largest token file read: a token is one line, far shorter.
inline constexpr std::size_t kMaxTokenFileBytes = 4096;

// The defaults are the settings table's (serve_settings.cpp), which
// ReadSettings applies first.
struct ServeSettings {
  uint16_t http_port = 0;  // 0: any free port (tests)
  int32_t com_port = 0;
  std::string journal_path;
  // Addresses listened on beside 127.0.0.1; any of them requires the token.
  std::vector<std::string> extra_addresses;
  std::vector<std::string> allowed_origins;
  std::string token;
  std::size_t queue_limit = 0;
  unsigned client_timeout_seconds = 0;
  unsigned answer_wait_seconds = 0;
  std::string operator_password;
  std::string operator_password_origin;
  // --export: the journal to standard output, from `export_since` on.
  bool export_journal = false;
  std::optional<int64_t> export_since;
  // --check: the journal against its seal, and exit.
  bool check_journal = false;
  // --accept-journal: start with a journal that would be refused.
  bool accept_journal = false;
  bool show_help = false;
  bool show_version = false;
};

// Reads the settings file (`--settings FILE`, or kelvora-serve.ini in
// `program_folder`, which may be missing), then the flags of `arguments`
// over it. The settings file and the token file are read as the receipt
// library reads Kelvora.ini: a regular file only, opened without blocking,
// refused when larger than receipt::kMaxSettingsFileBytes or
// kMaxTokenFileBytes; a FIFO or a device is never waited on.
// `password_environment` is KELVORA_OPERATOR_PASSWORD when set (it wins, as
// it does for the receipt library). False, with a message for people in
// `error`, for anything that cannot be used.
bool ReadSettings(const std::vector<std::string>& arguments, const std::string& program_folder,
                  const std::string* password_environment, ServeSettings& settings, std::string& error);

// The flags and the keys they override, for --help: made from the same
// table that ReadSettings reads them by.
std::string Usage();

}  // namespace serve
