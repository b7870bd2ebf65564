#include "settings.h"

#include "platform.h"
#include "receipt_builder.h"
#include "receipt_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <optional>
#include <string>

namespace receipt {
namespace {

using std::string_literals::operator""s;

struct IniCase {
  const char* name;
  std::string_view text;
  std::optional<std::string> value;
};

TEST(IniTextTest, FindsTheKeyOfTheSection) {
  const IniCase cases[] = {
      {"plain", "[Kelvora]\nOperatorPassword=1234\n", "1234"},
      {"whitespace and CR LF", "  [ Kelvora ]  \r\n\t OperatorPassword  =  1234 \t\r\n", "1234"},
      {"names in another case", "[KELVORA]\noperatorpassword=1234", "1234"},
      {"comments", "; OperatorPassword=9999\n[Kelvora]\n# OperatorPassword=9999\n;x=1\nOperatorPassword=1234", "1234"},
      {"other sections around", "[Other]\nOperatorPassword=9999\n[Kelvora]\nOperatorPassword=1234\n[Last]\n"
                                "OperatorPassword=8888\n", "1234"},
      {"first key wins", "[Kelvora]\nOperatorPassword=1234\nOperatorPassword=9999\n", "1234"},
      {"CR line ends", "[Kelvora]\rOperatorPassword=1234\r", "1234"},
      {"equals sign in the value", "[Kelvora]\nOperatorPassword=12=34\n", "12=34"},
      {"empty value", "[Kelvora]\nOperatorPassword=\n", ""},
      {"key before any section", "OperatorPassword=1234\n[Kelvora]\n", std::nullopt},
      {"key in another section only", "[Kelvora2]\nOperatorPassword=1234\n", std::nullopt},
      {"longer key", "[Kelvora]\nOperatorPassword2=1234\n", std::nullopt},
      {"line without equals sign", "[Kelvora]\nOperatorPassword\n", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindIniValue(c.text, "Kelvora", "OperatorPassword"), c.value);
  }
}

// The same settings as a file saves them in each encoding an editor offers.
std::string Utf16(std::string_view ascii, bool big_endian, bool mark) {
  std::string bytes = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char c : ascii) {
    bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

TEST(SettingsTextTest, DecodesEveryEncodingAnEditorSaves) {
  const std::string ini = "[Kelvora]\r\nOperatorPassword=7391\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
    const char* problem;
  } cases[] = {
      {"ANSI", ini, ini, ""},
      {"ANSI with a Windows-1251 comment", "; \xCA\xE0\xF1\xE0\n" + ini, "; \xCA\xE0\xF1\xE0\n" + ini, ""},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + ini, ini, ""},
      {"UTF-16 LE with a mark", Utf16(ini, false, true), ini, ""},
      {"UTF-16 BE with a mark", Utf16(ini, true, true), ini, ""},
      {"UTF-16 LE without a mark", Utf16(ini, false, false), ini, ""},
      {"UTF-16 BE without a mark", Utf16(ini, true, false), ini, ""},
      // U+0410 in either byte order: a "?" that no password holds.
      {"UTF-16 LE, a character outside ASCII", "\xFF\xFE" "1\0\x10\x04"s, "1?", ""},
      {"UTF-16 BE, a character outside ASCII", "\xFE\xFF" "\0" "1\x04\x10"s, "1?", ""},
      // U+0080, U+00E9 ("\u00e9") and U+00FF: a byte of their own in Latin-1,
      // which is not what the service or the library reads; "?" too.
      {"UTF-16 LE, U+0080", "\xFF\xFE" "1\0\x80\0"s, "1?", ""},
      {"UTF-16 BE, U+00E9", "\xFE\xFF" "\0" "1\0\xE9"s, "1?", ""},
      {"UTF-16 LE without a mark, U+00FF", "1\0\xFF\0" "2\0"s, "1?2", ""},
      {"empty", "", "", ""},
      {"UTF-16 with an odd byte", "\xFF\xFE" "1\0" "2"s, "", "it is UTF-16 with an odd number of bytes"},
      {"UTF-32 LE", "\xFF\xFE\0\0" "1\0\0\0"s, "",
       "it holds a zero character, so its encoding cannot be told"},
      {"zero bytes on both sides", "1\0\0" "2"s, "",
       "it holds zero bytes that are neither ANSI, UTF-8 nor UTF-16 text, so its encoding cannot be told"},
      // One zero on one side is no UTF-16 text: read as UTF-16 it would give
      // the default password.
      {"ANSI with a stray zero byte", ini + "x\0"s, "",
       "it holds zero bytes that are neither ANSI, UTF-8 nor UTF-16 text, so its encoding cannot be told"},
      // U+041A U+0430: Cyrillic characters have no zero byte; the ASCII
      // rest still tells the byte order.
      {"UTF-16 LE without a mark, a Cyrillic comment",
       Utf16("; ", false, false) + "\x1A\x04\x30\x04"s + Utf16("\n" + ini, false, false), "; ??\n" + ini, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string area = c.bytes;
    const DecodedSettings decoded = DecodeSettingsText(area.data(), area.size());
    EXPECT_EQ(decoded.text, c.text);
    EXPECT_EQ(std::string(decoded.problem != nullptr ? decoded.problem : ""), c.problem);
  }
}

TEST(OperatorPasswordTest, IsExactlyFourAsciiDigits) {
  const struct {
    const char* value;
    bool valid;
  } cases[] = {{"4826", true}, {"0000", true}, {"9999", true}, {"482", false}, {"48266", false},
               {"48a6", false}, {"", false}, {"4826\n", false}, {"+482", false}, {"4,26", false},
               {"\xD9\xA4\xD9\xA8", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(IsValidOperatorPassword(c.value), c.valid);
  }
}

TEST(OperatorPasswordTest, EnvironmentBeatsFileBeatsDefault) {
  const std::string ini = "[Kelvora]\nOperatorPassword=1111\n";
  const std::string ini_without_key = "[Kelvora]\n";
  const struct {
    const char* name;
    std::optional<std::string> environment;
    std::optional<std::string> ini_text;
    const char* value;
    const char* origin;
    bool valid;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, "4826", "the default", true},
      {"file without the key", std::nullopt, ini_without_key, "4826", "the default", true},
      {"file", std::nullopt, ini, "1111", "/pos/Kelvora.ini", true},
      {"environment over file", "2222", ini, "2222", "the environment variable KELVORA_OPERATOR_PASSWORD", true},
      {"empty environment variable", "", ini, "", "the environment variable KELVORA_OPERATOR_PASSWORD", false},
      {"invalid file value", std::nullopt, "[Kelvora]\nOperatorPassword=12a4\n", "12a4", "/pos/Kelvora.ini", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The INI text's form, and the form that a tool with a settings file of
    // its own passes the file's value to.
    std::optional<SettingFromFile> from_file;
    if (const auto value = c.ini_text ? FindIniValue(*c.ini_text, "Kelvora", "OperatorPassword") : std::nullopt) {
      from_file = SettingFromFile{*value, "/pos/Kelvora.ini"};
    }
    const OperatorPasswordSetting settings[] = {
        ResolveOperatorPassword(c.environment, c.ini_text, "/pos/Kelvora.ini"),
        ResolveOperatorPassword(c.environment, from_file),
    };
    for (const OperatorPasswordSetting& setting : settings) {
      EXPECT_EQ(setting.value(), c.value);
      EXPECT_EQ(setting.origin, c.origin);
      EXPECT_EQ(setting.valid, c.valid);
    }
  }
}

// The settings as a library in `folder` reads them; their areas are too large
// for a test's stack.
std::unique_ptr<LibrarySettings> Load(const std::optional<std::string>& folder,
                                      const std::optional<std::string>& password_environment,
                                      const std::optional<std::string>& trace_environment) {
  auto settings = std::make_unique<LibrarySettings>();
  LoadSettings(*settings, folder, password_environment, trace_environment, &platform::ReadSettingsFile);
  return settings;
}

// A folder of its own holding Kelvora.ini, as the library's folder would.
class SettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void WriteIni(const std::string& folder, const std::string& text) {
    std::ofstream(folder + "Kelvora.ini", std::ios::binary) << text;
  }

  std::string folder_;
};

TEST_F(SettingsFolderTest, ReadsKelvoraIniInTheModuleFolder) {
  WriteIni(folder_, "[Kelvora]\r\nOperatorPassword=5150\r\n");
  const auto loaded = Load(folder_, std::nullopt, std::nullopt);
  const OperatorPasswordSetting& setting = loaded->OperatorPassword;
  EXPECT_EQ(setting.value(), "5150");
  EXPECT_EQ(setting.origin, folder_ + "Kelvora.ini");
  EXPECT_TRUE(setting.valid);
}

// A Kelvora.ini that exists but cannot be read refuses every receipt with
// the file and the reason; it never gives the default password in its place.
// Each kind must also come back at once: a FIFO or /dev/zero must not hang.
TEST_F(SettingsFolderTest, AFileThatCannotBeReadRefusesInsteadOfTheDefault) {
  const std::string ini = folder_ + "Kelvora.ini";
  const std::string why_prefix = "the settings file " + ini + " cannot be read: ";
  const std::string fix = "; make it a readable text file or remove it";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(ini); }, "it is a folder"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); }, "it is a FIFO, not a regular file"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", ini); },
       "it is a device, not a regular file"},
      {"a link to nothing", [&] { std::filesystem::create_symlink(folder_ + "gone.ini", ini); },
       "it is a link to a file that does not exist"},
      {"one byte over 64 KiB",
       [&] { WriteIni(folder_, "[Kelvora]\nOperatorPassword=7391\n" + std::string(65536, ';')); },
       "it is larger than 65536 bytes"},
      {"zero bytes of no encoding", [&] { WriteIni(folder_, "[Kelvora]\nOperatorPassword=7391\0\0\n"s); },
       "it holds zero bytes that are neither ANSI, UTF-8 nor UTF-16 text, so its encoding cannot be told"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ini);
    c.make();
    const auto loaded = Load(folder_, std::nullopt, std::nullopt);
    const LibrarySettings& settings = *loaded;
    EXPECT_EQ(settings.refusal, why_prefix + c.why + fix);
    EXPECT_EQ(settings.TraceFile, "");
    // The refusal stops the receipt before anything is built.
    const ReceiptCommands receipt =
        BuildStornoReceipt(-1, {}, {settings.OperatorPassword.value(), settings.OperatorPassword.origin, '.',
                                    settings.refusal});
    EXPECT_TRUE(receipt.commands.empty());
    EXPECT_EQ(receipt.refusal, settings.refusal);
  }
  // Exactly at the cap it is read.
  std::filesystem::remove_all(ini);
  const std::string head = "[Kelvora]\nOperatorPassword=7391\n";
  WriteIni(folder_, head + std::string(65536 - head.size(), ';'));
  const auto loaded = Load(folder_, std::nullopt, std::nullopt);
  const LibrarySettings& settings = *loaded;
  EXPECT_EQ(settings.refusal, "");
  EXPECT_EQ(settings.OperatorPassword.value(), "7391");
}

TEST_F(SettingsFolderTest, EveryEncodingGivesThePasswordOfTheFile) {
  const std::string ini = "[Kelvora]\r\nOperatorPassword=7391\r\nTraceFile=/tmp/k.trace\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ANSI", ini},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + ini},
      {"UTF-16 LE with a mark", Utf16(ini, false, true)},
      {"UTF-16 BE with a mark", Utf16(ini, true, true)},
      {"UTF-16 LE without a mark", Utf16(ini, false, false)},
      {"UTF-16 BE without a mark", Utf16(ini, true, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(folder_, c.bytes);
    const auto loaded = Load(folder_, std::nullopt, std::nullopt);
    const LibrarySettings& settings = *loaded;
    EXPECT_EQ(settings.refusal, "");
    EXPECT_EQ(settings.OperatorPassword.value(), "7391");
    EXPECT_EQ(settings.TraceFile, "/tmp/k.trace");
  }
}

TEST_F(SettingsFolderTest, EnvironmentOverridesTheFile) {
  WriteIni(folder_, "[Kelvora]\nOperatorPassword=5150\n");
  const auto loaded = Load(folder_, "6160", std::nullopt);
  const OperatorPasswordSetting& setting = loaded->OperatorPassword;
  EXPECT_EQ(setting.value(), "6160");
  EXPECT_TRUE(setting.valid);
}

TEST_F(SettingsFolderTest, NoFileGivesTheDefault) {
  const auto loaded = Load(folder_, std::nullopt, std::nullopt);
  const OperatorPasswordSetting& setting = loaded->OperatorPassword;
  EXPECT_EQ(setting.value(), "4826");
  EXPECT_TRUE(setting.valid);
}

// Both settings come from the one file; each environment variable wins over
// its own key only.
TEST_F(SettingsFolderTest, TraceFileFromTheFileAndTheEnvironment) {
  WriteIni(folder_, "[Kelvora]\nOperatorPassword=5150\nTraceFile=/var/log/kelvora.trace\n");
  const struct {
    const char* name;
    std::optional<std::string> password_environment;
    std::optional<std::string> trace_environment;
    const char* password;
    const char* trace_file;
  } cases[] = {
      {"file only", std::nullopt, std::nullopt, "5150", "/var/log/kelvora.trace"},
      {"password from the environment", "6160", std::nullopt, "6160", "/var/log/kelvora.trace"},
      {"trace from the environment", std::nullopt, "/tmp/other.trace", "5150", "/tmp/other.trace"},
      {"empty environment turns the trace off", std::nullopt, "", "5150", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = Load(folder_, c.password_environment, c.trace_environment);
    const LibrarySettings& settings = *loaded;
    EXPECT_EQ(settings.OperatorPassword.value(), c.password);
    EXPECT_EQ(settings.TraceFile, c.trace_file);
  }
}

// The trace's path is kept in an area as long as the longest Windows path:
// a longer value is no path, and gives no trace and one line that says so.
TEST(TraceFileTest, ALongerValueThanAPathGivesNoTraceAndSaysSo) {
  const struct {
    const char* name;
    std::size_t length;
    bool kept;
  } cases[] = {{"the longest path", 32767, true}, {"one byte more", 32768, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path(c.length, 'p');
    const auto loaded = Load(std::nullopt, "4826", path);
    EXPECT_EQ(loaded->TraceFile, c.kept ? path : "");
    EXPECT_EQ(loaded->notice, c.kept ? ""
                                     : "Kelvora: the TraceFile setting from the environment variable "
                                       "KELVORA_TRACE_FILE is longer than 32767 bytes, more than a path can be; no "
                                       "trace is written\n");
  }
}

TEST(TraceFileTest, EnvironmentBeatsFileAndQuotesAreDropped) {
  const struct {
    const char* name;
    std::optional<std::string> environment;
    std::optional<std::string> ini_text;
    const char* trace_file;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, ""},
      {"file without the key", std::nullopt, "[Kelvora]\nOperatorPassword=1111\n", ""},
      {"file", std::nullopt, "[Kelvora]\r\nTraceFile = C:\\POS\\kelvora.trace \r\n", "C:\\POS\\kelvora.trace"},
      {"quoted in the file", std::nullopt, "[Kelvora]\nTraceFile=\"C:\\Program Files\\t.log\"\n",
       "C:\\Program Files\\t.log"},
      {"empty in the file", std::nullopt, "[Kelvora]\nTraceFile=\n", ""},
      {"environment over file", "/tmp/a.trace", "[Kelvora]\nTraceFile=/tmp/b.trace\n", "/tmp/a.trace"},
      {"quoted in the environment", "\"/tmp/a b.trace\"", std::nullopt, "/tmp/a b.trace"},
      {"a lone quote stays", "\"", std::nullopt, "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveTraceFile(c.environment, c.ini_text), c.trace_file);
  }
}

// Without a known module folder no file is read, not even one in the
// current directory.
TEST_F(SettingsFolderTest, UnknownModuleFolderReadsNoFile) {
  WriteIni(folder_, "[Kelvora]\nOperatorPassword=5150\nTraceFile=kelvora.trace\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  const auto loaded = Load(std::nullopt, std::nullopt, std::nullopt);
  const LibrarySettings& settings = *loaded;
  std::filesystem::current_path(previous);
  EXPECT_EQ(settings.OperatorPassword.value(), "4826");
  EXPECT_EQ(settings.TraceFile, "");
}

}  // namespace
}  // namespace receipt
