#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "serve_settings.h"

namespace serve {
namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/serve-settings-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = std::string(folder) + "/";
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(folder_ + name, std::ios::binary) << content;
  }

  bool Read(std::vector<std::string> arguments, const std::string* password = nullptr) {
    settings_ = {};
    error_.clear();
    return ReadSettings(arguments, folder_, password, settings_, error_);
  }

  std::string folder_;
  ServeSettings settings_;
  std::string error_;
};

TEST_F(Settings, DefaultsWithoutAFile) {
  ASSERT_TRUE(Read({})) << error_;
  EXPECT_EQ(settings_.http_port, kDefaultHttpPort);
  EXPECT_EQ(settings_.com_port, 1);
  EXPECT_EQ(settings_.journal_path, folder_ + "kelvora-serve.db");
  EXPECT_TRUE(settings_.extra_addresses.empty());
  EXPECT_EQ(settings_.operator_password, "4826");
}

TEST_F(Settings, TheFileAndTheFlagsOverIt) {
  WriteFile("kelvora-serve.ini",
            "[kelvora-serve]\nHttpPort = 9000\nComPort=3\nAllowedOrigins = https://pos.example, http://localhost:8080\n"
            "Token = 0123456789abcdef\nListen = 192.168.1.5\nOperatorPassword = 1234\n");
  ASSERT_TRUE(Read({})) << error_;
  EXPECT_EQ(settings_.http_port, 9000);
  EXPECT_EQ(settings_.com_port, 3);
  EXPECT_EQ(settings_.allowed_origins, (std::vector<std::string>{"https://pos.example", "http://localhost:8080"}));
  EXPECT_EQ(settings_.extra_addresses, std::vector<std::string>{"192.168.1.5"});
  EXPECT_EQ(settings_.operator_password, "1234");
  const std::string environment = "5555";
  ASSERT_TRUE(Read({"--com-port", "4", "--allow-origin", "https://other.example", "--journal", "/j"}, &environment))
      << error_;
  EXPECT_EQ(settings_.com_port, 4);
  EXPECT_EQ(settings_.allowed_origins, std::vector<std::string>{"https://other.example"});
  EXPECT_EQ(settings_.journal_path, "/j");
  EXPECT_EQ(settings_.operator_password, "5555");
}

TEST_F(Settings, TheTokenComesFromAFileNeverFromTheCommandLine) {
  WriteFile("token", "fedcba9876543210fedc\n");
  ASSERT_TRUE(Read({"--listen", "127.0.0.2", "--token-file", folder_ + "token"})) << error_;
  EXPECT_EQ(settings_.token, "fedcba9876543210fedc");
  EXPECT_FALSE(Read({"--token", "fedcba9876543210fedc"}));
}

TEST_F(Settings, WhatCannotBeUsedIsRefusedWithItsReason) {
  WriteFile("short", "abc");
  const std::string bad_password = "12345";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const std::string* password;
    std::string error;
  } cases[] = {
      {"another address without a token", {"--listen", "10.0.0.1"}, nullptr,
       "listening beside 127.0.0.1 requires a token (Token in the settings or --token-file)"},
      {"a short token", {"--listen", "10.0.0.1", "--token-file", folder_ + "short"}, nullptr,
       "the token must be at least 16 characters long"},
      {"not an address", {"--listen", "pos.example"}, nullptr, "--listen: \"pos.example\" is not an IP address"},
      {"an origin with a path", {"--allow-origin", "https://pos.example/app"}, nullptr,
       "--allow-origin: \"https://pos.example/app\" is not an origin such as https://pos.example or "
       "http://localhost:8080"},
      {"COM port 0", {"--com-port", "0"}, nullptr, "--com-port: not a COM port number from 1 to 255"},
      {"a port too high", {"--http-port", "65536"}, nullptr, "--http-port: not a TCP port from 0 to 65535"},
      {"a flag without its value", {"--journal"}, nullptr, "--journal needs a value"},
      {"an unknown flag", {"--verbose"}, nullptr, "unknown option \"--verbose\" (kelvora-serve --help shows the usage)"},
      {"a missing named file", {"--settings", folder_ + "none.ini"}, nullptr, ""},
      {"a password not four digits", {}, &bad_password, ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Read(c.arguments, c.password)) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(error_, c.error) << c.name;
    }
    EXPECT_EQ(error_.find("12345"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace serve
