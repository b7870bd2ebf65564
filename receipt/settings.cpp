#include "settings.h"

namespace receipt {

namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

// UTF-16 narrowed to ASCII: every other character becomes a "?".
DecodedSettings NarrowUtf16(std::string_view text, bool big_endian) {
  DecodedSettings decoded;
  if (text.size() % 2 != 0) {
    decoded.problem = "it is UTF-16 with an odd number of bytes";
    return decoded;
  }
  decoded.text.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto first = static_cast<unsigned char>(text[i]);
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const unsigned unit = big_endian ? (first << 8) | second : (second << 8) | first;
    if (unit == 0) {
      decoded.problem = "it holds a zero character, so its encoding cannot be told";
      decoded.text.clear();
      return decoded;
    }
    decoded.text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return decoded;
}

}  // namespace

bool IsValidOperatorPassword(std::string_view value) {
  if (value.size() != kDefaultOperatorPassword.size()) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

DecodedSettings DecodeSettingsText(std::string_view bytes) {
  // Editors on the shop's machine save with or without a byte-order mark,
  // and Notepad's "Unicode" is UTF-16: a file read wrong here would give the
  // default password without a word.
  if (bytes.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    bytes.remove_prefix(kUtf8ByteOrderMark.size());
  } else if (bytes.substr(0, kUtf16LittleEndianMark.size()) == kUtf16LittleEndianMark) {
    return NarrowUtf16(bytes.substr(kUtf16LittleEndianMark.size()), false);
  } else if (bytes.substr(0, kUtf16BigEndianMark.size()) == kUtf16BigEndianMark) {
    return NarrowUtf16(bytes.substr(kUtf16BigEndianMark.size()), true);
  }
  // Without a mark, ASCII text in UTF-16 has its zero bytes all on one side
  // of each pair; ANSI and UTF-8 text has none.
  bool zero_at_even = false;
  bool zero_at_odd = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') (i % 2 == 0 ? zero_at_even : zero_at_odd) = true;
  }
  if (!zero_at_even && !zero_at_odd) return {std::string(bytes), {}};
  if (zero_at_even != zero_at_odd) return NarrowUtf16(bytes, zero_at_even);
  return {{}, "it holds zero bytes that are neither ANSI, UTF-8 nor UTF-16 text, so its encoding cannot be told"};
}

std::optional<std::string> FindIniValue(std::string_view ini_text, std::string_view section,
                                        std::string_view key) {
  bool in_section = false;
  while (!ini_text.empty()) {
    // A line ends at LF, CR LF or a lone CR.
    const auto end = ini_text.find_first_of("\r\n");
    const std::string_view line = Trim(ini_text.substr(0, end));
    ini_text = end == std::string_view::npos ? std::string_view{} : ini_text.substr(end + 1);

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      in_section = EqualIgnoringAsciiCase(Trim(line.substr(1, close == std::string_view::npos ? close : close - 1)), section);
      continue;
    }
    const auto equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    if (EqualIgnoringAsciiCase(Trim(line.substr(0, equals)), key)) {
      return std::string(Trim(line.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

OperatorPasswordSetting ResolveOperatorPassword(const std::optional<std::string>& environment,
                                                const std::optional<std::string>& ini_text,
                                                std::string_view ini_path) {
  OperatorPasswordSetting setting;
  if (environment) {
    setting.value = *environment;
    setting.origin = std::string("the environment variable ") + kOperatorPasswordVariable;
  } else if (auto from_file = ini_text ? FindIniValue(*ini_text, kSettingsSection, kOperatorPasswordKey)
                                       : std::nullopt) {
    setting.value = std::move(*from_file);
    setting.origin = std::string(ini_path);
  } else {
    setting.value = std::string(kDefaultOperatorPassword);
    setting.origin = "the default";
  }
  setting.valid = IsValidOperatorPassword(setting.value);
  return setting;
}

std::string ResolveTraceFile(const std::optional<std::string>& environment,
                             const std::optional<std::string>& ini_text) {
  std::optional<std::string> value = environment;
  if (!value && ini_text) value = FindIniValue(*ini_text, kSettingsSection, kTraceFileKey);
  if (!value) return {};
  if (value->size() >= 2 && value->front() == '"' && value->back() == '"') {
    return value->substr(1, value->size() - 2);
  }
  return std::move(*value);
}

LibrarySettings LoadSettings(const std::optional<std::string>& module_folder,
                             const std::optional<std::string>& password_environment,
                             const std::optional<std::string>& trace_environment, SettingsFileReader read_file) {
  std::string ini_path;
  std::optional<std::string> ini_text;
  std::string refusal;
  if ((!password_environment || !trace_environment) && module_folder) {
    ini_path = *module_folder + std::string(kSettingsFileName);
    // One byte more than the cap tells a file that is too large.
    std::string area(kMaxSettingsFileBytes + 1, '\0');
    const SettingsFileRead read = read_file(ini_path.c_str(), area.data(), area.size());
    std::string why;
    if (read.state == SettingsFileRead::State::kUnreadable) {
      why = read.why;
    } else if (read.state == SettingsFileRead::State::kRead && read.size > kMaxSettingsFileBytes) {
      why = "it is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
    } else if (read.state == SettingsFileRead::State::kRead) {
      DecodedSettings decoded = DecodeSettingsText(std::string_view(area.data(), read.size));
      why = std::move(decoded.problem);
      if (why.empty()) ini_text = std::move(decoded.text);
    }
    // Never the default in place of a password that a file may hold.
    if (!why.empty()) {
      refusal = "the settings file " + ini_path + " cannot be read: " + why +
                "; make it a readable text file or remove it";
    }
  }
  return {ResolveOperatorPassword(password_environment, ini_text, ini_path),
          ResolveTraceFile(trace_environment, ini_text), std::move(refusal)};
}

}  // namespace receipt
