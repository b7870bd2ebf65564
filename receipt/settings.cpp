#include "settings.h"

#include <stdio.h>

#include <memory>

namespace receipt {

namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16ByteOrderMark = "\xFF\xFE";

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

// Notepad's "Unicode" is UTF-16LE. The settings are ASCII: every other
// character becomes a "?", which no valid value holds.
std::string NarrowUtf16(std::string_view text) {
  std::string narrow;
  narrow.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const auto unit = static_cast<unsigned>(static_cast<unsigned char>(text[i])) |
                      static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])) << 8;
    narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return narrow;
}

}  // namespace

bool IsValidOperatorPassword(std::string_view value) {
  if (value.size() != kDefaultOperatorPassword.size()) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> FindIniValue(std::string_view ini_text, std::string_view section,
                                        std::string_view key) {
  // Editors on the shop's machine may save the file with a byte-order mark,
  // or as UTF-16; a file that would be read wrong here would give the
  // default password without a word.
  std::string narrow;
  if (ini_text.substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
    narrow = NarrowUtf16(ini_text.substr(kUtf16ByteOrderMark.size()));
    ini_text = narrow;
  } else if (ini_text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    ini_text.remove_prefix(kUtf8ByteOrderMark.size());
  }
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

std::optional<std::string> ReadTextFile(const std::string& path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file) return std::nullopt;
  std::string content;
  char block[4096];
  for (;;) {
    const std::size_t read = fread(block, 1, sizeof block, file.get());
    content.append(block, read);
    if (read < sizeof block) break;
  }
  if (ferror(file.get()) != 0) return std::nullopt;
  return content;
}

LibrarySettings LoadSettings(const std::optional<std::string>& module_folder,
                             const std::optional<std::string>& password_environment,
                             const std::optional<std::string>& trace_environment) {
  std::string ini_path;
  std::optional<std::string> ini_text;
  if ((!password_environment || !trace_environment) && module_folder) {
    ini_path = *module_folder + std::string(kSettingsFileName);
    ini_text = ReadTextFile(ini_path);
  }
  return {ResolveOperatorPassword(password_environment, ini_text, ini_path),
          ResolveTraceFile(trace_environment, ini_text)};
}

}  // namespace receipt
