#include "settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace receipt {
namespace {

using std::string_view_literals::operator""sv;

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
      {"byte-order mark", "\xEF\xBB\xBF[Kelvora]\nOperatorPassword=1234\n", "1234"},
      {"UTF-16", "\xFF\xFE[\0K\0e\0l\0v\0o\0r\0a\0]\0\r\0\n\0"
                 "O\0p\0e\0r\0a\0t\0o\0r\0P\0a\0s\0s\0w\0o\0r\0d\0=\0001\0002\0003\0004\0\r\0\n\0"sv, "1234"},
      {"UTF-16, a character outside ASCII", "\xFF\xFE[\0K\0e\0l\0v\0o\0r\0a\0]\0\n\0"
                                           "O\0p\0e\0r\0a\0t\0o\0r\0P\0a\0s\0s\0w\0o\0r\0d\0=\0001\0\x10\x04"sv,
       "1?"},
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
    const OperatorPasswordSetting setting = ResolveOperatorPassword(c.environment, c.ini_text, "/pos/Kelvora.ini");
    EXPECT_EQ(setting.value, c.value);
    EXPECT_EQ(setting.origin, c.origin);
    EXPECT_EQ(setting.valid, c.valid);
  }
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
  const OperatorPasswordSetting setting = LoadSettings(folder_, std::nullopt, std::nullopt).OperatorPassword;
  EXPECT_EQ(setting.value, "5150");
  EXPECT_EQ(setting.origin, folder_ + "Kelvora.ini");
  EXPECT_TRUE(setting.valid);
}

TEST_F(SettingsFolderTest, EnvironmentOverridesTheFile) {
  WriteIni(folder_, "[Kelvora]\nOperatorPassword=5150\n");
  const OperatorPasswordSetting setting = LoadSettings(folder_, "6160", std::nullopt).OperatorPassword;
  EXPECT_EQ(setting.value, "6160");
  EXPECT_TRUE(setting.valid);
}

TEST_F(SettingsFolderTest, NoFileGivesTheDefault) {
  const OperatorPasswordSetting setting = LoadSettings(folder_, std::nullopt, std::nullopt).OperatorPassword;
  EXPECT_EQ(setting.value, "4826");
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
    const LibrarySettings settings = LoadSettings(folder_, c.password_environment, c.trace_environment);
    EXPECT_EQ(settings.OperatorPassword.value, c.password);
    EXPECT_EQ(settings.TraceFile, c.trace_file);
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
  const LibrarySettings settings = LoadSettings(std::nullopt, std::nullopt, std::nullopt);
  std::filesystem::current_path(previous);
  EXPECT_EQ(settings.OperatorPassword.value, "4826");
  EXPECT_EQ(settings.TraceFile, "");
}

}  // namespace
}  // namespace receipt
