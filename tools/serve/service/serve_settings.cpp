/*
 * Turns a table of options, a settings file and the command line into one ServeSettings, or into a
 * message saying why that cannot be done. ReadSettings writes the table's numeric defaults first,
 * then the file's values, then the flags, so that each layer overwrites the one before it. Values
 * of the last two layers pass through Apply, which hands them to the option's own number setter or
 * text reader. Rules that span several settings, such as a token for further addresses, are tested
 * after the last flag, when the final values are known. Usage prints from the same table, so an
 * option's limits and default are written in one place.
 */
#include "service/serve_settings.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "journal/journal.h"
#include "quote_text.h"
#include "platform/serve_platform.h"
#include "settings.h"
#include "text_rules.h"
#include "platform/utc_time.h"

namespace serve {

namespace {

// A value may end in a line's end, which the setting is never part of.
std::string_view Trimmed(std::string_view text) {
  return text_rules::TrimEnd(text_rules::TrimStart(text), text_rules::kBlanksAndLineEnds);
}

// Items are copied, so they do not depend on `text` staying alive. Empty items are dropped: "a,
// ,b," gives "a" and "b", and a blank value gives an empty list rather than an error.
std::vector<std::string> CommaList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    // This must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last item forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// An origin as a browser sends it: scheme, "://", host and perhaps a port,
// nothing after. A quote or a backslash is in none, and on a service's
// command line either would end the quoted value it stands in.
bool IsOrigin(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  const std::string_view host = origin.substr(scheme + 3);
  if (host.empty() || host.find('/') != std::string_view::npos) return false;
  for (const char c : origin) {
    // Bytes above ASCII are refused whether char is signed or not: as negative values they are
    // below ' ', as positive ones they are at least 0x7F.
    if (c <= ' ' || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// A test of length and characters, not a parse of the address. Hex digits, dots and colons cover
// IPv4 and plain IPv6, while a name such as "localhost", a bracketed "[::1]" or a "%" zone suffix
// is refused.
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
// is told from one exactly at it; it then holds what was read. A file that
// others than the service's account and the administrators may write is
// not taken (`refused` says who, and `content` is left empty).
receipt::SettingsFileRead ReadCapped(const std::string& path, std::size_t cap, std::string& content,
                                     std::string& refused) {
  // With a cap of 4096 the buffer has 4097 bytes: a file of 4096 leaves the size at 4096, a longer
  // one brings it to 4097, which the caller sees as over the cap. The old content is overwritten
  // before the file is opened, so `path` must not refer to the same string as `content`.
  content.assign(cap + 1, '\0');
  const receipt::SettingsFileRead read = ReadFileAtStart(path, content.data(), content.size());
  const bool found = read.state == receipt::SettingsFileRead::State::kRead;
  refused = found ? OthersMayWrite(path) : std::string();
  // Empty content has three causes: a file not read, a refused one and one with nothing in it.
  // Callers therefore look at the returned state first, then at `refused`, and only then at
  // whether the content is empty.
  content.resize(found && refused.empty() ? read.size : 0);
  return read;
}

// What a refusal of ReadCapped adds to the file's name.
std::string RefusedBecause(const std::string& who) {
  return "refused: " + who + ", and only the service's own account and the administrators may set what it starts with";
}

static_assert(receipt::kMaxSettingsFileBytes % 1024 == 0 && kMaxTokenFileBytes % 1024 == 0,
              "the messages give the caps in KiB");
// Whole KiB only, by integer division: 4096 gives "4 KiB". A cap of 1500 would be shown as "1
// KiB", which the assertion above rules out.
std::string KiB(std::size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// Bundles the caller's two outputs as references, so settings are changed in place and a failed
// read leaves those applied so far.
struct Reader {
  ServeSettings& settings;
  std::string& error;

  // The result is false in each case, so that a caller can set the message and give up in one
  // statement: `return reader.Fail(...)`.
  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// What a value of the settings file or of a flag does: a number within the
// option's limits, or text that its own reader checks (`why` when not).
using NumberSetter = void (*)(ServeSettings&, uint64_t);
using TextReader = bool (*)(ServeSettings&, std::string_view value, std::string& why);

// One line of the usage and, with a key, one setting. In `help` and
// `refusal`, {default}, {low} and {high} stand for the option's numbers.
struct Option {
  // An option with a key must have either `number` or `text` set, because Apply calls `text`
  // unchecked when `number` is null. Options without a key have neither and are handled by name in
  // ReadSettings.
  std::string_view flag;
  std::string_view operand{};  // what follows the flag; empty for none
  std::string_view key{};      // the settings file's key; empty for a flag of the command alone
  std::string_view help{};     // its lines in the usage, '\n' between
  NumberSetter number = nullptr;
  // The setters narrow the number with a plain cast, so `high` must fit the field's type: 65535 is
  // the most that http_port can hold. `fallback` goes through the setter without a check against
  // the limits.
  uint64_t low = 0, high = 0, fallback = 0;
  std::string_view refusal{};  // a number that is not one, or out of the limits
  TextReader text = nullptr;
  // For such an option the flag's argument is a path, while the key in the settings file holds the
  // value itself.
  bool names_file = false;  // the flag names a file that holds the value
  // The list a value adds to, which the first flag empties of the file's.
  std::vector<std::string> ServeSettings::*list = nullptr;
};

// The path is stored as given; the program's folder is put before the default name only, not
// before a path named here.
bool ReadJournal(ServeSettings& settings, std::string_view value, std::string& why) {
  if (value.empty()) return (why = "the journal needs a file"), false;
  settings.journal_path = std::string(value);
  return true;
}

bool ReadAddresses(ServeSettings& settings, std::string_view value, std::string& why) {
  for (const std::string& address : CommaList(value)) {
    if (!IsAddress(address)) return (why = quote_text::Quoted(address) + " is not an IP address"), false;
    if (address != kDefaultAddress) settings.extra_addresses.push_back(address);
  }
  return true;
}

bool ReadOrigins(ServeSettings& settings, std::string_view value, std::string& why) {
  for (const std::string& origin : CommaList(value)) {
    if (!IsOrigin(origin)) {
      why = quote_text::Quoted(origin) + " is not an origin such as https://pos.example or http://localhost:8080";
      return false;
    }
    // Appended, not assigned, so that a repeated flag adds to the list. Emptying what the settings
    // file gave is left to ReadSettings.
    settings.allowed_origins.push_back(origin);
  }
  return true;
}

// Accepts whatever it is given after trimming, which takes off the line end of a token file.
// Length and characters are tested at the end of ReadSettings, so a short token in the settings
// file does no harm when --token-file replaces it.
bool ReadToken(ServeSettings& settings, std::string_view value, std::string&) {
  settings.token = std::string(Trimmed(value));
  return true;
}

// Shared by the options counted in seconds; Filled puts in the limits of the option at hand, for
// example "from 1 to 3600".
constexpr std::string_view kSecondsRefusal = "not a number of seconds from {low} to {high}";

// The usage in this order; the settings file's keys are read in it too.
constexpr Option kOptions[] = {
    {.flag = "--settings", .operand = "FILE", .help = "read FILE instead of kelvora-serve.ini"},
    {.flag = "--http-port",
     .operand = "N",
     .key = "HttpPort",
     .help = "the HTTP port (default {default}; 0 any free)",
     .number = [](ServeSettings& s, uint64_t n) { s.http_port = static_cast<uint16_t>(n); },
     .low = 0,
     .high = 65535,
     .fallback = kDefaultHttpPort,
     .refusal = "not a TCP port from {low} to {high}"},
    {.flag = "--com-port",
     .operand = "N",
     .key = "ComPort",
     .help = "the printer's COM port, {low} to {high} (default {default})",
     .number = [](ServeSettings& s, uint64_t n) { s.com_port = static_cast<int32_t>(n); },
     .low = 1,
     .high = 255,
     .fallback = 1,
     .refusal = "not a COM port number from {low} to {high}"},
    {.flag = "--journal",
     .operand = "FILE",
     .key = "Journal",
     .help = "the journal's database (default\n"
             "kelvora-serve.db beside the program); the JSON-lines\n"
             "journal of earlier builds (*.jsonl,\n"
             "journal-{date}.jsonl) named here is imported into\n"
             "kelvora-serve.db in its folder",
     .text = &ReadJournal},
    {.flag = "--listen",
     .operand = "ADDRESS",
     .key = "Listen",
     .help = "another address to listen on, beside\n"
             "127.0.0.1 (repeatable; the key takes a comma list);\n"
             "requires the token",
     .text = &ReadAddresses,
     .list = &ServeSettings::extra_addresses},
    {.flag = "--allow-origin",
     .operand = "ORIGIN",
     .key = "AllowedOrigins",
     .help = "a web origin whose pages may call\n"
             "the service, e.g. https://pos.example (repeatable;\n"
             "the key takes a comma list)",
     .text = &ReadOrigins,
     .list = &ServeSettings::allowed_origins},
    {.flag = "--token-file",
     .operand = "FILE",
     .key = "Token",
     .help = "the bearer token that requests through\n"
             "another address must carry (at least 16\n"
             "characters; the flag names a file that holds it,\n"
             "so that it never shows in a process list)",
     .text = &ReadToken,
     .names_file = true},
    {.flag = "--queue-limit",
     .operand = "N",
     .key = "QueueLimit",
     .help = "receipts that may wait (default {default})",
     .number = [](ServeSettings& s, uint64_t n) { s.queue_limit = static_cast<std::size_t>(n); },
     .low = 1,
     .high = 10000,
     .fallback = 16,
     .refusal = "not a number from {low} to {high}"},
    {.flag = "--client-timeout",
     .operand = "S",
     .key = "ClientTimeout",
     .help = "seconds a client may take to send\n"
             "its request or read its answer (default {default})",
     .number = [](ServeSettings& s, uint64_t n) { s.client_timeout_seconds = static_cast<unsigned>(n); },
     .low = 1,
     .high = 3600,
     .fallback = 10,
     .refusal = kSecondsRefusal},
    {.flag = "--answer-wait",
     .operand = "S",
     .key = "AnswerWait",
     .help = "seconds an answer waits for its\n"
             "receipt to be printed before it says 202 (default {default})",
     .number = [](ServeSettings& s, uint64_t n) { s.answer_wait_seconds = static_cast<unsigned>(n); },
     .low = 1,
     .high = 3600,
     .fallback = 60,
     .refusal = kSecondsRefusal},
    {.flag = "--export",
     .help = "write the journal to standard output as JSON lines,\n"
             "as earlier builds kept it, and exit (the service\n"
             "must be stopped: it holds the journal)"},
    {.flag = "--since",
     .operand = "TIME",
     .help = "with --export: only receipts received at TIME or\n"
             "later, e.g. 2026-12-23T00:00:00Z"},
    {.flag = "--check",
     .help = "check the journal against its seal and itself, say\n"
             "what a start would find, and exit: 0 when it may\n"
             "print, 1 when it is refused (the service must be\n"
             "stopped)"},
    {.flag = "--accept-journal",
     .help = "start even though the journal is refused (gone,\n"
             "replaced, older than its seal, damaged), and record\n"
             "that decision in it; see the README first"},
    {.flag = "--help", .help = "show this text"},
    {.flag = "--version", .help = "show the version"},
};

// The number stands as plain text in the help of --token-file and in ReadSettings' message about
// short tokens, as Filled has no placeholder for it. Change both texts along with the constant.
static_assert(kMinTokenLength == 16, "the usage says at least 16 characters");

// `text` with the option's numbers in place of {default}, {low} and {high}.
std::string Filled(std::string_view text, const Option& option) {
  // Copies up to a brace, replaces the name in it, and goes on behind it: for --com-port, "from
  // {low} to {high}" becomes "from 1 to 255". An unknown name is copied unchanged, which keeps
  // "journal-{date}.jsonl" in the help of --journal intact.
  std::string out;
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    const std::size_t close = text.find('}', open);
    out += text.substr(0, open);
    if (open == std::string_view::npos) break;
    // `name` includes both braces. Without a closing brace it takes the rest of the text, which is
    // then copied as it is and ends the loop.
    const std::string_view name = text.substr(open, close == std::string_view::npos ? close : close - open + 1);
    if (name == "{default}") {
      out += std::to_string(option.fallback);
    } else if (name == "{low}") {
      out += std::to_string(option.low);
    } else if (name == "{high}") {
      out += std::to_string(option.high);
    } else {
      out += name;
    }
    text.remove_prefix(open + name.size());
  }
  return out;
}

// Applies one option's value; `where` names it in a message.
bool Apply(const Option& option, std::string_view value, const std::string& where, Reader& reader) {
  if (option.number != nullptr) {
    // Nine digits are ample for the table's largest limit, 65535; an option with a limit of ten
    // digits would need more here. A value of 300 for ComPort yields the settings path, "ComPort:
    // not a COM port number from 1 to 255", and leaves the setting as it was.
    const std::optional<uint64_t> number =
        text_rules::ParseDecimal(value, {.low = option.low, .high = option.high, .max_digits = 9});
    if (!number) return reader.Fail(where + ": " + Filled(option.refusal, option));
    option.number(reader.settings, *number);
    return true;
  }
  std::string why;
  if (!option.text(reader.settings, value, why)) return reader.Fail(where + ": " + why);
  return true;
}

// The value of a flag that names the file holding it (--token-file).
bool ReadValueFile(const std::string& flag, const std::string& path, std::string& value, Reader& reader) {
  // `value` is an output only and must be a different string from `path`, which is still needed
  // for opening the file and for the messages. The messages name the path and never quote the
  // content, as that may be a token.
  std::string refused;
  const receipt::SettingsFileRead read = ReadCapped(path, kMaxTokenFileBytes, value, refused);
  const std::string named = flag + " " + quote_text::Quoted(path);
  if (read.state == receipt::SettingsFileRead::State::kUnreadable) {
    return reader.Fail(named + ": cannot be read: " + read.why);
  }
  // Tested before the empty case, because a refused file also leaves `value` empty and would
  // otherwise be reported with the wrong reason.
  if (!refused.empty()) return reader.Fail(named + ": " + RefusedBecause(refused));
  if (value.empty()) return reader.Fail(named + ": cannot be read or is empty");
  if (value.size() > kMaxTokenFileBytes) {
    return reader.Fail(named + ": larger than " + KiB(kMaxTokenFileBytes) + ", which no token is");
  }
  return true;
}

}  // namespace

std::string Usage() {
  std::string usage =
      "usage: kelvora-serve [OPTION]...\n"
      "       kelvora-serve --export [--since TIME] [OPTION]...\n"
      "       kelvora-serve --check | --accept-journal [OPTION]...\n"
      "       kelvora-serve --help | --version\n"
      "\n"
      "A local print service: POS programs post receipts as JSON over HTTP and\n"
      "learn what was printed; a receipt is sent at most once per id, even across\n"
      "a crash of the service. Listens on 127.0.0.1 only unless told otherwise.\n"
      "\n"
      "Settings come from kelvora-serve.ini beside the program, section\n"
      "[kelvora-serve]; each flag overrides its key:\n";
  // The help text starts in this column, and each of its further lines.
  constexpr std::size_t kHelpColumn = 25;
  for (const Option& option : kOptions) {
    std::string line = "  " + std::string(option.flag);
    if (!option.operand.empty()) line += " " + std::string(option.operand);
    // Pads the flag to the help column, but would also cut a longer one. The widest entry now, "
    // --allow-origin ORIGIN", has 23 characters; a new one has to stay below 25 to keep a space
    // before its help.
    line.resize(kHelpColumn, ' ');
    const std::string help = option.key.empty() ? Filled(option.help, option)
                                                : std::string(option.key) + ": " + Filled(option.help, option);
    // Further lines of a help text are indented here, so the table holds bare '\n' without spaces
    // of its own.
    for (const char c : help) {
      line += c;
      if (c == '\n') line.append(kHelpColumn, ' ');
    }
    usage += line + "\n";
  }
  return usage +
         "\n"
         "The operator password is KELVORA_OPERATOR_PASSWORD when set, else the key\n"
         "OperatorPassword, else the receipt library's default. The exit status is 0\n"
         "after SIGINT or SIGTERM, 2 for bad settings, 1 when the service cannot run.\n";
}

bool ReadSettings(const std::vector<std::string>& arguments, const std::string& program_folder,
                  const std::string* password_environment, ServeSettings& settings, std::string& error) {
  // Expects a freshly made `settings`: the switches are only ever set to true here, and the lists
  // are appended to, so leftovers of an earlier call would survive.
  Reader reader{settings, error};
  for (const Option& option : kOptions) {
    if (option.number != nullptr) option.number(settings, option.fallback);
  }
  // The folder is joined as it stands, so it must end in a separator; an empty one gives a name
  // relative to the working directory.
  std::string settings_path = program_folder + kSettingsFileName;
  bool named = false;
  // A first pass over the arguments, because the file has to be known and read before any flag may
  // override it. When --settings is repeated, the last one counts.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--help" || arguments[i] == "-h") settings.show_help = true;
    if (arguments[i] == "--version") settings.show_version = true;
    if (arguments[i] == "--settings") {
      if (i + 1 >= arguments.size()) return reader.Fail("--settings needs a file");
      settings_path = arguments[++i];
      named = true;
    }
  }
  // Leaves before any file is touched, so that --help and --version work even with a broken
  // settings file. The journal path and the password are not filled in then.
  if (settings.show_help || settings.show_version) return true;
  settings.journal_path = program_folder + kJournalFileName;

  std::string content;
  std::string refused;
  const receipt::SettingsFileRead read = ReadCapped(settings_path, receipt::kMaxSettingsFileBytes, content, refused);
  const std::string settings_file = "the settings file " + quote_text::SafeText(settings_path);
  if (read.state == receipt::SettingsFileRead::State::kUnreadable) {
    return reader.Fail(settings_file + " cannot be read: " + read.why);
  }
  if (!refused.empty()) return reader.Fail(settings_file + " is " + RefusedBecause(refused));
  // Only a file asked for by --settings has to be there with something in it; without the default
  // file the service starts from the table's defaults.
  if (content.empty() && named) return reader.Fail(settings_file + " is missing or empty");
  if (content.size() > receipt::kMaxSettingsFileBytes) {
    return reader.Fail(settings_file + " is larger than " + KiB(receipt::kMaxSettingsFileBytes));
  }
  // The values found in the text are used as views, the password's until the end of the function,
  // so `content` and `decoded` have to live that long.
  const receipt::DecodedSettings decoded = receipt::DecodeSettingsText(content.data(), content.size());
  if (decoded.problem != nullptr) {
    return reader.Fail("the settings file " + quote_text::SafeText(settings_path) + ": " + decoded.problem);
  }
  // Goes by the table, not by the file: with several bad values the one earliest in the table is
  // reported, and a key that the table lacks is not looked up by this loop.
  for (const Option& option : kOptions) {
    if (option.key.empty()) continue;
    if (const auto value = receipt::FindIniValue(decoded.text, kSettingsSection, option.key)) {
      if (!Apply(option, *value, settings_path + " " + std::string(option.key), reader)) return false;
    }
  }
  // Looked up apart from the table because it has no flag; it is weighed against the environment
  // at the end.
  const std::optional<std::string_view> ini_password =
      receipt::FindIniValue(decoded.text, kSettingsSection, receipt::kOperatorPasswordKey);

  std::vector<const Option*> flagged;  // the list options a flag has replaced
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Already dealt with in the first pass, which also made sure that a value follows; here both
    // arguments are just stepped over.
    if (argument == "--settings") {
      ++i;
      continue;
    }
    if (argument == "--export") {
      settings.export_journal = true;
      continue;
    }
    if (argument == "--check") {
      settings.check_journal = true;
      continue;
    }
    if (argument == "--accept-journal") {
      settings.accept_journal = true;
      continue;
    }
    if (argument == "--since") {
      if (i + 1 >= arguments.size()) return reader.Fail("--since needs a time, e.g. 2026-12-23T00:00:00Z");
      int64_t milliseconds = 0;
      if (!ParseUtcTime(arguments[++i], milliseconds)) {
        return reader.Fail("--since " + quote_text::Quoted(arguments[i]) +
                           ": not a time such as 2026-12-23T00:00:00Z");
      }
      settings.export_since = milliseconds;
      continue;
    }
    // Flags match exactly, so "--http-port=80" is unknown; the value must be the next argument.
    // Options without a key are skipped, so a new one needs its own branch above or it will be
    // reported as unknown.
    const Option* option = nullptr;
    for (const Option& known : kOptions) {
      if (known.flag == argument && !known.key.empty()) option = &known;
    }
    if (option == nullptr) {
      return reader.Fail("unknown option " + quote_text::Quoted(argument) + " (kelvora-serve --help shows the usage)");
    }
    if (i + 1 >= arguments.size()) {
      return reader.Fail(argument + (option->names_file ? " needs a file" : " needs a value"));
    }
    // A copy, as ReadValueFile replaces it with the file's content while still reading the path
    // from `arguments`.
    std::string value = arguments[++i];
    if (option->names_file && !ReadValueFile(argument, arguments[i], value, reader)) return false;
    // A flag replaces the file's list rather than adding to it.
    if (option->list != nullptr && std::find(flagged.begin(), flagged.end(), option) == flagged.end()) {
      (settings.*option->list).clear();
      flagged.push_back(option);
    }
    if (!Apply(*option, value, argument, reader)) return false;
  }

  // These tests wait until the arguments are used up, so that the order of flags does not matter:
  // --since may stand before --export.
  if (settings.export_since && !settings.export_journal) return reader.Fail("--since goes with --export");
  if (static_cast<int>(settings.export_journal) + static_cast<int>(settings.check_journal) +
          static_cast<int>(settings.accept_journal) > 1) {
    return reader.Fail("--export, --check and --accept-journal go alone");
  }
  // Looks at the merged result, so a token from the settings file satisfies an address from a
  // flag, and the other way round. With no extra address an empty token is accepted.
  if (!settings.extra_addresses.empty() && settings.token.empty()) {
    return reader.Fail("listening beside 127.0.0.1 requires a token (Token in the settings or --token-file)");
  }
  if (!settings.token.empty() && settings.token.size() < kMinTokenLength) {
    return reader.Fail("the token must be at least 16 characters long");
  }
  // Blanks at the ends were trimmed by ReadToken, so one found here lies inside the token, as in
  // "abc def", or the file had more than one line.
  for (const char c : settings.token) {
    if (c <= ' ' || c >= 0x7F) return reader.Fail("the token may hold only visible ASCII characters");
  }

  // The receipt library's order for the password, with the service's own
  // key in place of the library's.
  std::optional<receipt::SettingFromFile> from_file;
  // Left unset when the key is absent, which lets the resolver tell a missing entry from a bad
  // one. A password variable that is set but empty is likewise handed over as set.
  if (ini_password) from_file = receipt::SettingFromFile{*ini_password, settings_path};
  const receipt::OperatorPasswordSetting password = receipt::ResolveOperatorPassword(
      password_environment != nullptr ? std::optional<std::string_view>(*password_environment) : std::nullopt,
      from_file);
  // Only the origin goes into the message, so that a mistyped password does not end up on a screen
  // or in a log.
  if (!password.valid) {
    return reader.Fail("the operator password from " + std::string(password.origin) +
                       " is not four digits (its value is not shown)");
  }
  // Stored as strings of their own, since the settings outlive the file's text that a password may
  // come from.
  settings.operator_password = std::string(password.value());
  settings.operator_password_origin = std::string(password.origin);
  return true;
}

}  // namespace serve
