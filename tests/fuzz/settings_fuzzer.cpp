// Fuzzes the reading of a Kelvora.ini, twice for each input. First the input
// is the file's bytes, in any encoding, read as the library reads it beside
// its module; the decoder also gets the bytes in an allocation of exactly
// their size, so that a read past them is caught. Either the file is refused
// with a reason, or every setting taken from it stands in the file: a
// password never comes from anywhere else. Then the input makes a file that
// names a password in [Kelvora] first, in one of the encodings an editor
// saves, followed by any lines: that password and no other is read.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings.h"

namespace {

constexpr std::string_view kModuleFolder = "/fuzz/";
constexpr std::string_view kIniPath = "/fuzz/Kelvora.ini";

const uint8_t* file_bytes = nullptr;
size_t file_size = 0;

receipt::SettingsFileRead ReadFile(const char* path, char* area, size_t capacity) {
  if (std::string_view(path) != kIniPath) fuzz::Fail("read another file", path);
  receipt::SettingsFileRead read;
  read.state = receipt::SettingsFileRead::State::kRead;
  read.size = file_size < capacity ? file_size : capacity;
  if (read.size != 0) memcpy(area, file_bytes, read.size);
  return read;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The key's name at the start of a line, compared as the file's owner would
// write it: in any case.
bool StartsWithKey(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (Lower(line[i]) != Lower(key[i])) return false;
  }
  return true;
}

// Whether some line of `text` reads `key = value`, spaces aside; with `cut`,
// a value that starts so.
bool HasLine(std::string_view text, std::string_view key, std::string_view value, bool cut) {
  while (true) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = Trimmed(text.substr(0, end));
    if (StartsWithKey(line, key)) {
      const std::string_view rest = Trimmed(line.substr(key.size()));
      const std::string_view given = rest.empty() ? rest : Trimmed(rest.substr(1));
      if (!rest.empty() && rest.front() == '=' && (cut ? given.substr(0, value.size()) : given) == value) return true;
    }
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

// Whether `ascii` stands in the raw bytes as 8-bit text or as UTF-16 in
// either byte order: a test of the file itself, apart from its decoding.
bool InRawBytes(const uint8_t* bytes, size_t size, std::string_view ascii, bool ignore_case) {
  const auto same = [&](uint8_t b, char c) {
    return ignore_case ? Lower(static_cast<char>(b)) == Lower(c) : b == static_cast<uint8_t>(c);
  };
  const size_t n = ascii.size();
  for (size_t at = 0; at + n <= size; ++at) {
    bool found = true;
    for (size_t i = 0; i < n && found; ++i) found = same(bytes[at + i], ascii[i]);
    if (found) return true;
  }
  for (size_t first = 0; first < 2; ++first) {  // the zero byte after (LE) or before (BE) each character
    for (size_t at = 0; at + 2 * n <= size; ++at) {
      bool found = true;
      for (size_t i = 0; i < n && found; ++i) {
        found = same(bytes[at + 2 * i + first], ascii[i]) && bytes[at + 2 * i + 1 - first] == 0;
      }
      if (found) return true;
    }
  }
  return false;
}

// The library's own reading of a file of these bytes, with no environment
// variable. One set of settings (130 KB of areas) is filled again and again,
// as LoadSettings fills it in place: a new one for every input would cost
// more than the reading.
const receipt::LibrarySettings& Load(const uint8_t* bytes, size_t size) {
  static receipt::LibrarySettings settings;
  file_bytes = bytes;
  file_size = size;
  receipt::LoadSettings(settings, kModuleFolder, std::nullopt, std::nullopt, ReadFile);
  return settings;
}

// ASCII text in one of the encodings that editors save: ANSI, UTF-8 with a
// byte-order mark, UTF-16 in either order with a mark or without one.
std::string Encoded(const std::string& text, unsigned encoding) {
  if (encoding == 0) return text;
  if (encoding == 1) return "\xEF\xBB\xBF" + text;
  const bool big_endian = encoding % 2 == 1;
  const std::string mark = encoding <= 3 ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
  std::string out(mark.size() + 2 * text.size(), '\0');
  for (size_t i = 0; i < mark.size(); ++i) out[i] = mark[i];
  for (size_t i = 0; i < text.size(); ++i) out[mark.size() + 2 * i + (big_endian ? 1 : 0)] = text[i];
  return out;
}

// A file that names its password first, in [Kelvora], with names in any
// case, any spaces around "=", any line ends and any lines after it.
void CheckNamedPassword(const uint8_t* input, size_t size) {
  if (size < 5) return;
  const unsigned flags = input[0];
  std::string password;
  for (size_t i = 1; i <= 4; ++i) password += static_cast<char>('0' + input[i] % 10);
  const char* const line_ends[] = {"\r\n", "\n", "\r"};
  const std::string eol = line_ends[(flags >> 3) % 3];
  const auto cased = [&](std::string_view name, unsigned bits) {
    std::string out(name);
    for (size_t i = 0; i < out.size(); ++i) {
      if ((bits >> (i % 8)) & 1) out[i] = static_cast<char>(out[i] >= 'a' ? out[i] - 32 : out[i] + 32);
    }
    return out;
  };
  const std::string spaces = (flags & 0x20) != 0 ? " \t" : "";
  std::string text = "[" + cased(receipt::kSettingsSection, flags >> 5) + "]" + eol +
                     cased(receipt::kOperatorPasswordKey, flags) + spaces + "=" + spaces + password + eol;
  // The lines after it, without zero bytes, and as characters of one byte
  // each in UTF-16 (outside ASCII they read as "?").
  const size_t head = text.size();
  text.append(reinterpret_cast<const char*>(input) + 5, size - 5);
  for (size_t i = head; i < text.size(); ++i) {
    if (text[i] == '\0') text[i] = ' ';
  }
  const std::string file = Encoded(text, flags % 6);
  if (file.size() > receipt::kMaxSettingsFileBytes) return;

  const receipt::LibrarySettings& settings = Load(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const std::string detail = "encoding " + std::to_string(flags % 6) + ", file " +
                             fuzz::HexOf(reinterpret_cast<const uint8_t*>(file.data()),
                                         file.size() < 512 ? file.size() : 512);
  if (!settings.refusal.empty()) fuzz::Fail("a file naming its password refused", detail);
  if (settings.OperatorPassword.origin != kIniPath) fuzz::Fail("the file's password not taken", detail);
  if (settings.OperatorPassword.value() != password || !settings.OperatorPassword.valid) {
    fuzz::Fail("another password than the file's", detail);
  }
}

bool IsFourDigits(std::string_view value) {
  if (value.size() != 4) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size > receipt::kMaxSettingsFileBytes) return 0;
  const auto detail = [&] { return fuzz::HexOf(input, size < 512 ? size : 512); };

  // The decoder alone, on exactly the file's bytes.
  const std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
  if (size != 0) memcpy(exact.get(), input, size);
  const receipt::DecodedSettings decoded = receipt::DecodeSettingsText(exact.get(), size);
  if (decoded.problem == nullptr && size != 0 &&
      (decoded.text.data() < exact.get() || decoded.text.data() + decoded.text.size() > exact.get() + size)) {
    fuzz::Fail("decoded text outside the file's bytes", detail());
  }
  if (decoded.problem != nullptr && !decoded.text.empty()) fuzz::Fail("text beside a problem", detail());

  CheckNamedPassword(input, size);

  const receipt::LibrarySettings& settings = Load(input, size);
  const receipt::OperatorPasswordSetting& password = settings.OperatorPassword;
  const std::string_view value = password.value();

  if ((decoded.problem != nullptr) != !settings.refusal.empty()) {
    fuzz::Fail("a refusal and a problem of the encoding go together", detail());
  }
  if (!settings.refusal.empty()) {
    if (settings.refusal.find(kIniPath) == std::string_view::npos) fuzz::Fail("refusal names no file", detail());
    if (password.origin == kIniPath) fuzz::Fail("a password from a refused file", detail());
    return 0;
  }

  if (password.valid != IsFourDigits(value)) fuzz::Fail("a password judged wrongly", detail());
  if (password.origin == kIniPath) {
    // A value longer than the setting keeps is kept cut, and never valid.
    const bool cut = value.size() == sizeof password.kept;
    if (cut && password.valid) fuzz::Fail("a cut password taken as valid", detail());
    if (!HasLine(decoded.text, receipt::kOperatorPasswordKey, value, cut)) {
      fuzz::Fail("a password that no line of the file gives", detail());
    }
    if (password.valid && !InRawBytes(input, size, value, false)) {
      fuzz::Fail("a password whose digits are not in the file", detail());
    }
  } else if (password.origin != "the default" || value != receipt::kDefaultOperatorPassword) {
    fuzz::Fail("a password neither from the file nor the default", detail());
  }
  const std::string_view trace = settings.TraceFile;
  if (!trace.empty() && decoded.text.find(trace) == std::string_view::npos) {
    fuzz::Fail("a trace file that the file does not name", detail());
  }
  if (!trace.empty() && (trace.find('\n') != std::string_view::npos || trace.find('\r') != std::string_view::npos)) {
    fuzz::Fail("a trace file across lines", detail());
  }
  return 0;
}
