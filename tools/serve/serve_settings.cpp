/*
 * Builds the service's settings from defaults, the ini file and the command line, in that order,
 * so that later sources override earlier ones. ReadSettings goes through the arguments twice:
 * first to find the settings file or a request for help, then to apply the flags over what the
 * file gave. File keys and most flags meet in Reader::Apply, which holds the ranges for both.
 * Rules that span several settings are checked once all sources are merged, and the operator
 * password is resolved last. The first problem ends the reading with a message in `error`.
 */
#include "serve_settings.h"

#include <optional>
#include <string_view>

#include "journal.h"
#include "quote_text.h"
#include "serve_platform.h"
#include "settings.h"
#include "utc_time.h"

namespace serve {

// The ranges and flag names are written out by hand here, so a change in Apply or kFlags needs the
// same change in this text.
const char* const kUsage =
    "usage: kelvora-serve [OPTION]...\n"
    "       kelvora-serve --export [--since TIME] [OPTION]...\n"
    "       kelvora-serve --help | --version\n"
    "\n"
    "A local print service: POS programs post receipts as JSON over HTTP and\n"
    "learn what was printed; a receipt is sent at most once per id, even across\n"
    "a crash of the service. Listens on 127.0.0.1 only unless told otherwise.\n"
    "\n"
    "Settings come from kelvora-serve.ini beside the program, section\n"
    "[kelvora-serve]; each flag overrides its key:\n"
    "  --settings FILE        read FILE instead of kelvora-serve.ini\n"
    "  --http-port N          HttpPort: the HTTP port (default 8471; 0 any free)\n"
    "  --com-port N           ComPort: the printer's COM port, 1 to 255 (default 1)\n"
    "  --journal FILE         Journal: the journal's database (default\n"
    "                         kelvora-serve.db beside the program); a 1.0.0\n"
    "                         journal (*.jsonl, journal-{date}.jsonl) named here\n"
    "                         is imported into kelvora-serve.db in its folder\n"
    "  --listen ADDRESS       Listen: another address to listen on, beside\n"
    "                         127.0.0.1 (repeatable; the key takes a comma list);\n"
    "                         requires the token\n"
    "  --allow-origin ORIGIN  AllowedOrigins: a web origin whose pages may call\n"
    "                         the service, e.g. https://pos.example (repeatable;\n"
    "                         the key takes a comma list)\n"
    "  --token-file FILE      Token: the bearer token that requests through\n"
    "                         another address must carry (at least 16\n"
    "                         characters; the flag names a file that holds it,\n"
    "                         so that it never shows in a process list)\n"
    "  --queue-limit N        QueueLimit: receipts that may wait (default 16)\n"
    "  --client-timeout S     ClientTimeout: seconds a client may take to send\n"
    "                         its request or read its answer (default 10)\n"
    "  --answer-wait S        AnswerWait: seconds an answer waits for its\n"
    "                         receipt to be printed before it says 202 (default 60)\n"
    "  --export               write the journal to standard output as JSON lines,\n"
    "                         as 1.0.0 kept it, and exit (the service must be\n"
    "                         stopped: it holds the journal)\n"
    "  --since TIME           with --export: only receipts received at TIME or\n"
    "                         later, e.g. 2026-12-23T00:00:00Z\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "The operator password is KELVORA_OPERATOR_PASSWORD when set, else the key\n"
    "OperatorPassword, else the receipt library's default. The exit status is 0\n"
    "after SIGINT or SIGTERM, 2 for bad settings, 1 when the service cannot run.\n";

namespace {

// Takes plain digits only: no sign, no spaces, and nothing past the number. `value` is left alone
// on failure, and both bounds are allowed.
bool ParseNumber(std::string_view text, uint64_t low, uint64_t high, uint64_t& value) {
  // Nine digits give at most 999999999, so the sum below cannot overflow. Leading zeros count
  // towards the nine: 0080 is read as 80, but ten digits are refused whatever their value.
  if (text.empty() || text.size() > 9) return false;
  uint64_t parsed = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<uint64_t>(c - '0');
  }
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// Returns a view into the same text, which must outlive it. Line ends are cut only at the back,
// which is where a token file has its newline.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::string> CommaList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    // Empty items are dropped, so "a, ,b," gives just a and b, and a list of commas alone gives
    // nothing.
    if (!item.empty()) items.emplace_back(item);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// An origin as a browser sends it: scheme, "://", host and perhaps a port,
// nothing after.
bool IsOrigin(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  const std::string_view host = origin.substr(scheme + 3);
  if (host.empty() || host.find('/') != std::string_view::npos) return false;
  for (const char c : origin) {
    // Bytes of 0x80 and up fail either way: as negative values where char is signed, by the second
    // test where it is not.
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

bool IsAddress(std::string_view address) {
  if (address.empty() || address.size() > 64) return false;
  for (const char c : address) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
                         c == ':';
    if (!allowed) return false;
  }
  return true;
}

// A file read at start, by the receipt library's rule (ReadFileAtStart).
// `content` gets room for one byte over `cap`, so that a file over the cap
// is told from one exactly at it; it then holds what was read.
receipt::SettingsFileRead ReadCapped(const std::string& path, std::size_t cap, std::string& content) {
  content.assign(cap + 1, '\0');
  const receipt::SettingsFileRead read = ReadFileAtStart(path, content.data(), content.size());
  // A file that was not read leaves `content` empty, so callers need the returned state to tell an
  // unreadable file from an empty one.
  content.resize(read.state == receipt::SettingsFileRead::State::kRead ? read.size : 0);
  return read;
}

// KiB divides whole numbers, so a cap that is not a multiple of 1024 would be shown too small.
static_assert(receipt::kMaxSettingsFileBytes % 1024 == 0 && kMaxTokenFileBytes % 1024 == 0,
              "the messages give the caps in KiB");
std::string KiB(std::size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// Writes straight into the caller's settings and error. A failure can leave some settings already
// changed, so they are not to be used after false.
struct Reader {
  ServeSettings& settings;
  std::string& error;

  // Always returns false, so that a caller can set the message and give up in one return
  // statement.
  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // Applies one setting by its ini key; `where` names it in a message.
  bool Apply(std::string_view key, std::string_view value, const std::string& where) {
    uint64_t number = 0;
    if (key == "HttpPort") {
      if (!ParseNumber(value, 0, 65535, number)) return Fail(where + ": not a TCP port from 0 to 65535");
      settings.http_port = static_cast<uint16_t>(number);
    } else if (key == "ComPort") {
      if (!ParseNumber(value, 1, 255, number)) return Fail(where + ": not a COM port number from 1 to 255");
      settings.com_port = static_cast<int32_t>(number);
    } else if (key == "Journal") {
      if (value.empty()) return Fail(where + ": the journal needs a file");
      settings.journal_path = std::string(value);
    } else if (key == "Listen") {
      for (const std::string& address : CommaList(value)) {
        if (!IsAddress(address)) return Fail(where + ": " + quote_text::Quoted(address) + " is not an IP address");
        // The default address is dropped from the list rather than refused. Naming it therefore
        // does not count as listening elsewhere and does not call for a token.
        if (address != kDefaultAddress) settings.extra_addresses.push_back(address);
      }
    } else if (key == "AllowedOrigins") {
      for (const std::string& origin : CommaList(value)) {
        if (!IsOrigin(origin)) {
          return Fail(where + ": " + quote_text::Quoted(origin) +
                      " is not an origin such as https://pos.example or http://localhost:8080");
        }
        settings.allowed_origins.push_back(origin);
      }
    } else if (key == "Token") {
      // Length and characters are not judged here but at the end of ReadSettings, where a token
      // from either source meets the same rules.
      settings.token = std::string(Trimmed(value));
    } else if (key == "QueueLimit") {
      if (!ParseNumber(value, 1, 10000, number)) return Fail(where + ": not a number from 1 to 10000");
      settings.queue_limit = static_cast<std::size_t>(number);
    } else if (key == "ClientTimeout") {
      if (!ParseNumber(value, 1, 3600, number)) return Fail(where + ": not a number of seconds from 1 to 3600");
      settings.client_timeout_seconds = static_cast<unsigned>(number);
    } else if (key == "AnswerWait") {
      if (!ParseNumber(value, 1, 3600, number)) return Fail(where + ": not a number of seconds from 1 to 3600");
      settings.answer_wait_seconds = static_cast<unsigned>(number);
    }
    // An unknown key also ends up here and changes nothing, so a name in kKeys or kFlags must
    // match a branch above exactly.
    return true;
  }
};

// The keys looked up in the file, applied in this order. A key in the file that is not listed here
// goes unnoticed, without an error. The operator password is looked up apart from these, since it
// has a rule of its own.
constexpr std::string_view kKeys[] = {"HttpPort", "ComPort",    "Journal",      "Listen",
                                      "AllowedOrigins", "Token", "QueueLimit", "ClientTimeout", "AnswerWait"};

struct Flag {
  std::string_view name;
  std::string_view key;
};
// Flags that take one value and go through Apply under their ini key. There is no entry for Token:
// its flag names a file instead and is handled by its own branch in ReadSettings.
constexpr Flag kFlags[] = {{"--http-port", "HttpPort"},       {"--com-port", "ComPort"},
                           {"--journal", "Journal"},          {"--listen", "Listen"},
                           {"--allow-origin", "AllowedOrigins"}, {"--queue-limit", "QueueLimit"},
                           {"--client-timeout", "ClientTimeout"}, {"--answer-wait", "AnswerWait"}};

}  // namespace

bool ReadSettings(const std::vector<std::string>& arguments, const std::string& program_folder,
                  const std::string* password_environment, ServeSettings& settings, std::string& error) {
  Reader reader{settings, error};
  std::string settings_path = program_folder + kSettingsFileName;
  bool named = false;
  // The settings file has to be known before any flag is applied, wherever --settings stands among
  // the arguments. Unknown options are left for the second pass, and the last --settings wins.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--help" || arguments[i] == "-h") settings.show_help = true;
    if (arguments[i] == "--version") settings.show_version = true;
    if (arguments[i] == "--settings") {
      if (i + 1 >= arguments.size()) return reader.Fail("--settings needs a file");
      settings_path = arguments[++i];
      named = true;
    }
  }
  // Returns before any file is read, so help and version work even when the settings file is
  // broken.
  if (settings.show_help || settings.show_version) return true;
  // Set before the file and the flags are applied, so that either can replace it.
  settings.journal_path = program_folder + kJournalFileName;

  std::string content;
  const receipt::SettingsFileRead read = ReadCapped(settings_path, receipt::kMaxSettingsFileBytes, content);
  const std::string settings_file = "the settings file " + quote_text::SafeText(settings_path);
  if (read.state == receipt::SettingsFileRead::State::kUnreadable) {
    return reader.Fail(settings_file + " cannot be read: " + read.why);
  }
  // Only a file named by --settings has to exist. Without the flag, a missing or empty default
  // file leaves the defaults in force.
  if (content.empty() && named) return reader.Fail(settings_file + " is missing or empty");
  // This can be seen because ReadCapped leaves room for one byte more than the cap: a file exactly
  // at the cap passes, one byte more fails.
  if (content.size() > receipt::kMaxSettingsFileBytes) {
    return reader.Fail(settings_file + " is larger than " + KiB(receipt::kMaxSettingsFileBytes));
  }
  const receipt::DecodedSettings decoded = receipt::DecodeSettingsText(content.data(), content.size());
  if (decoded.problem != nullptr) {
    return reader.Fail("the settings file " + quote_text::SafeText(settings_path) + ": " + decoded.problem);
  }
  for (const std::string_view key : kKeys) {
    if (const auto value = receipt::FindIniValue(decoded.text, kSettingsSection, key)) {
      if (!reader.Apply(key, *value, settings_path + " " + std::string(key))) return false;
    }
  }
  // Only found here and judged at the end, when the environment's value is weighed too. It is a
  // view, so `decoded` has to stay alive until then.
  const std::optional<std::string_view> ini_password =
      receipt::FindIniValue(decoded.text, kSettingsSection, receipt::kOperatorPasswordKey);

  bool listen_flag = false, origin_flag = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--settings") {
      // The first pass has already taken this value; it is skipped so that it is not read as an
      // option.
      ++i;
      continue;
    }
    if (argument == "--export") {
      settings.export_journal = true;
      continue;
    }
    if (argument == "--since") {
      if (i + 1 >= arguments.size()) return reader.Fail("--since needs a time, e.g. 2026-12-23T00:00:00Z");
      int64_t milliseconds = 0;
      // The index moves on inside the call, so the message below quotes the value and not the
      // flag.
      if (!ParseUtcTime(arguments[++i], milliseconds)) {
        return reader.Fail("--since " + quote_text::Quoted(arguments[i]) +
                           ": not a time such as 2026-12-23T00:00:00Z");
      }
      settings.export_since = milliseconds;
      continue;
    }
    if (argument == "--token-file") {
      if (i + 1 >= arguments.size()) return reader.Fail("--token-file needs a file");
      std::string token;
      const receipt::SettingsFileRead token_read = ReadCapped(arguments[++i], kMaxTokenFileBytes, token);
      const std::string token_file = "--token-file " + quote_text::Quoted(arguments[i]);
      if (token_read.state == receipt::SettingsFileRead::State::kUnreadable) {
        return reader.Fail(token_file + ": cannot be read: " + token_read.why);
      }
      if (token.empty()) return reader.Fail(token_file + ": cannot be read or is empty");
      if (token.size() > kMaxTokenFileBytes) {
        return reader.Fail(token_file + ": larger than " + KiB(kMaxTokenFileBytes) + ", which no token is");
      }
      // Replaces a Token from the settings file, since flags are read after it. The trim removes
      // the newline that editors leave at the end.
      settings.token = std::string(Trimmed(token));
      continue;
    }
    const Flag* flag = nullptr;
    for (const Flag& known : kFlags) {
      if (known.name == argument) flag = &known;
    }
    if (flag == nullptr) {
      return reader.Fail("unknown option " + quote_text::Quoted(argument) + " (kelvora-serve --help shows the usage)");
    }
    if (i + 1 >= arguments.size()) return reader.Fail(std::string(flag->name) + " needs a value");
    // A flag replaces the file's list rather than adding to it.
    if (flag->key == "Listen" && !listen_flag) settings.extra_addresses.clear(), listen_flag = true;
    // Only the first such flag clears the list. If the file names A and the flags name B and then
    // C, the result is B and C.
    if (flag->key == "AllowedOrigins" && !origin_flag) settings.allowed_origins.clear(), origin_flag = true;
    if (!reader.Apply(flag->key, arguments[++i], std::string(flag->name))) return false;
  }

  // Checked after the loop, so the two flags may come in either order.
  if (settings.export_since && !settings.export_journal) return reader.Fail("--since goes with --export");
  // Judged on the merged settings: an address from a flag may rely on a token from the file, and
  // the other way round.
  if (!settings.extra_addresses.empty() && settings.token.empty()) {
    return reader.Fail("listening beside 127.0.0.1 requires a token (Token in the settings or --token-file)");
  }
  // An empty token means none is set and is allowed here, since the check above has already ruled
  // on whether one is needed. The message spells out the minimum, so it must change together with
  // kMinTokenLength.
  if (!settings.token.empty() && settings.token.size() < kMinTokenLength) {
    return reader.Fail("the token must be at least 16 characters long");
  }
  for (const char c : settings.token) {
    // Spaces around the token were trimmed earlier, so a space found here lies inside it.
    if (c <= ' ' || c >= 0x7F) return reader.Fail("the token may hold only visible ASCII characters");
  }

  // The receipt library's rule for the password, which reads its key from
  // the library's own section: it is given the service's value in one.
  std::optional<std::string> section_text;
  // With no key in the file the section stays unset rather than empty, so the resolver can tell a
  // missing password from a blank one. The same holds for the environment, where a null pointer
  // means not set.
  if (ini_password.has_value()) {
    section_text = "[" + std::string(receipt::kSettingsSection) + "]\n" + std::string(receipt::kOperatorPasswordKey) +
                   "=" + std::string(*ini_password) + "\n";
  }
  const receipt::OperatorPasswordSetting resolved = receipt::ResolveOperatorPassword(
      password_environment != nullptr ? std::optional<std::string_view>(*password_environment) : std::nullopt,
      section_text ? std::optional<std::string_view>(*section_text) : std::nullopt, settings_path);
  if (!resolved.valid) {
    // Names where the password came from but leaves out its value, so that it does not end up in a
    // log or on a screen.
    return reader.Fail("the operator password from " + std::string(resolved.origin) +
                       " is not four digits (its value is not shown)");
  }
  settings.operator_password = std::string(resolved.value());
  settings.operator_password_origin = std::string(resolved.origin);
  return true;
}

}  // namespace serve
