#include "settings.h"

#include "text_area.h"

namespace receipt {

namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr std::string_view kPasswordFromEnvironment = "the environment variable KELVORA_OPERATOR_PASSWORD";
constexpr std::string_view kPasswordByDefault = "the default";
constexpr std::string_view kTraceFromEnvironment = "the environment variable KELVORA_TRACE_FILE";

// The settings file, decoded in place; one byte more than the cap tells a
// file that is too large.
char file_area[kMaxSettingsFileBytes + 1];

// Bytes `from` to `to` of `text` (both clamped to it), without the checks
// of substr, whose failure path needs a run-time library.
std::string_view Slice(std::string_view text, std::size_t from, std::size_t to = std::string_view::npos) {
  if (to > text.size()) to = text.size();
  if (from > to) from = to;
  return {text.data() + from, to - from};
}

bool StartsWith(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && Slice(text, 0, head.size()) == head;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return Slice(text, first, last + 1);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// UTF-16 narrowed to ASCII in place (each character takes the place of its
// first byte or earlier): every character outside ASCII becomes a "?".
DecodedSettings NarrowUtf16(char* bytes, std::size_t size, bool big_endian) {
  if (size % 2 != 0) return {{}, "it is UTF-16 with an odd number of bytes"};
  for (std::size_t i = 0; i < size; i += 2) {
    const unsigned first = static_cast<unsigned char>(bytes[i]);
    const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
    const unsigned unit = big_endian ? (first << 8) | second : (second << 8) | first;
    if (unit == 0) return {{}, "it holds a zero character, so its encoding cannot be told"};
    bytes[i / 2] = unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return {{bytes, size / 2}, nullptr};
}

// `text` into the area `to` (`capacity` bytes, one for the zero), or false
// when it does not fit.
bool Keep(std::string_view text, char* to, std::size_t capacity, std::string_view& kept) {
  if (text.size() >= capacity) return false;
  for (std::size_t i = 0; i < text.size(); ++i) to[i] = text[i];
  to[text.size()] = '\0';
  kept = {to, text.size()};
  return true;
}

}  // namespace

bool IsValidOperatorPassword(std::string_view value) {
  if (value.size() != kDefaultOperatorPassword.size()) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

SettingsFileRead UnreadableSettingsFile(std::string_view why) {
  SettingsFileRead read;
  read.state = SettingsFileRead::State::kUnreadable;
  TextArea text(read.why, sizeof read.why);
  text.Append(why);
  return read;
}

DecodedSettings DecodeSettingsText(char* bytes, std::size_t size) {
  // Editors on the shop's machine save with or without a byte-order mark,
  // and Notepad's "Unicode" is UTF-16: a file read wrong here would give the
  // default password without a word.
  const std::string_view text(bytes, size);
  if (StartsWith(text, kUtf8ByteOrderMark)) {
    return {Slice(text, kUtf8ByteOrderMark.size()), nullptr};
  }
  if (StartsWith(text, kUtf16LittleEndianMark)) {
    return NarrowUtf16(bytes + kUtf16LittleEndianMark.size(), size - kUtf16LittleEndianMark.size(), false);
  }
  if (StartsWith(text, kUtf16BigEndianMark)) {
    return NarrowUtf16(bytes + kUtf16BigEndianMark.size(), size - kUtf16BigEndianMark.size(), true);
  }
  // Without a mark, ASCII text in UTF-16 has its zero bytes all on one side
  // of each pair, one in most pairs (the names and digits of a settings
  // file are ASCII); ANSI and UTF-8 text has none. A stray zero in ANSI text
  // is no UTF-16: read as such, the file would give the default password.
  std::size_t zeros_at_even = 0;
  std::size_t zeros_at_odd = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\0') ++(i % 2 == 0 ? zeros_at_even : zeros_at_odd);
  }
  if (zeros_at_even == 0 && zeros_at_odd == 0) return {text, nullptr};
  const std::size_t zeros = zeros_at_even + zeros_at_odd;
  if ((zeros_at_even == 0 || zeros_at_odd == 0) && zeros * 2 >= size / 2) {
    return NarrowUtf16(bytes, size, zeros_at_even != 0);
  }
  return {{}, "it holds zero bytes that are neither ANSI, UTF-8 nor UTF-16 text, so its encoding cannot be told"};
}

std::optional<std::string_view> FindIniValue(std::string_view ini_text, std::string_view section,
                                             std::string_view key) {
  bool in_section = false;
  while (!ini_text.empty()) {
    // A line ends at LF, CR LF or a lone CR.
    const auto end = ini_text.find_first_of("\r\n");
    const std::string_view line = Trim(Slice(ini_text, 0, end));
    ini_text = end == std::string_view::npos ? std::string_view{} : Slice(ini_text, end + 1);

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      in_section = EqualIgnoringAsciiCase(Trim(Slice(line, 1, close)), section);
      continue;
    }
    const auto equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    if (EqualIgnoringAsciiCase(Trim(Slice(line, 0, equals)), key)) return Trim(Slice(line, equals + 1));
  }
  return std::nullopt;
}

OperatorPasswordSetting ResolveOperatorPassword(std::optional<std::string_view> environment,
                                                std::optional<SettingFromFile> from_file) {
  OperatorPasswordSetting setting;
  std::string_view value = kDefaultOperatorPassword;
  setting.origin = kPasswordByDefault;
  if (environment) {
    value = *environment;
    setting.origin = kPasswordFromEnvironment;
  } else if (from_file) {
    value = from_file->value;
    setting.origin = from_file->origin;
  }
  setting.valid = IsValidOperatorPassword(value);
  setting.length = value.size() < sizeof setting.kept ? value.size() : sizeof setting.kept;
  for (std::size_t i = 0; i < setting.length; ++i) setting.kept[i] = value[i];
  return setting;
}

OperatorPasswordSetting ResolveOperatorPassword(std::optional<std::string_view> environment,
                                                std::optional<std::string_view> ini_text,
                                                std::string_view ini_path) {
  std::optional<SettingFromFile> from_file;
  if (const auto value = ini_text ? FindIniValue(*ini_text, kSettingsSection, kOperatorPasswordKey) : std::nullopt) {
    from_file = SettingFromFile{*value, ini_path};
  }
  return ResolveOperatorPassword(environment, from_file);
}

std::string_view ResolveTraceFile(std::optional<std::string_view> environment,
                                  std::optional<std::string_view> ini_text) {
  std::optional<std::string_view> value = environment;
  if (!value && ini_text) value = FindIniValue(*ini_text, kSettingsSection, kTraceFileKey);
  if (!value) return {};
  if (value->size() >= 2 && value->front() == '"' && value->back() == '"') return Slice(*value, 1, value->size() - 1);
  return *value;
}

void LoadSettings(LibrarySettings& settings, std::optional<std::string_view> module_folder,
                  std::optional<std::string_view> password_environment,
                  std::optional<std::string_view> trace_environment, SettingsFileReader read_file) {
  std::string_view ini_path;
  std::optional<std::string_view> ini_text;
  settings.refusal = {};
  settings.notice = {};
  if ((!password_environment || !trace_environment) && module_folder) {
    TextArea path(settings.ini_path, sizeof settings.ini_path);
    path.Append(*module_folder);
    path.Append(kSettingsFileName);
    ini_path = path.View();
    const SettingsFileRead read = read_file(path.c_str(), file_area, sizeof file_area);
    TextArea why(settings.refusal_area, sizeof settings.refusal_area);
    if (read.state == SettingsFileRead::State::kUnreadable) {
      why.Append(read.why);
    } else if (read.state == SettingsFileRead::State::kRead && read.size > kMaxSettingsFileBytes) {
      why.Append("it is larger than ");
      why.AppendDecimal(kMaxSettingsFileBytes);
      why.Append(" bytes");
    } else if (read.state == SettingsFileRead::State::kRead) {
      const DecodedSettings decoded = DecodeSettingsText(file_area, read.size);
      if (decoded.problem != nullptr) {
        why.Append(decoded.problem);
      } else {
        ini_text = decoded.text;
      }
    }
    // Never the default in place of a password that a file may hold.
    if (!why.empty()) {
      FixedText<256> reason;
      reason.Append(why.View());
      why.Clear();
      why.Append("the settings file ");
      why.Append(ini_path);
      why.Append(" cannot be read: ");
      why.Append(reason.View());
      why.Append("; make it a readable text file or remove it");
      settings.refusal = why.View();
    }
  }
  settings.OperatorPassword = ResolveOperatorPassword(password_environment, ini_text, ini_path);
  settings.TraceFile = {};
  const std::string_view trace_file = ResolveTraceFile(trace_environment, ini_text);
  if (!Keep(trace_file, settings.trace_file, sizeof settings.trace_file, settings.TraceFile)) {
    TextArea notice(settings.notice_area, sizeof settings.notice_area);
    notice.Append("Kelvora: the TraceFile setting from ");
    notice.Append(trace_environment ? kTraceFromEnvironment : ini_path);
    notice.Append(" is longer than ");
    notice.AppendDecimal(kMaxPath);
    notice.Append(" bytes, more than a path can be; no trace is written\n");
    settings.notice = notice.View();
  }
}

}  // namespace receipt
