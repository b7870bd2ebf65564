/*
 * Checks how ReadSettings builds the service's settings from defaults, the ini file beside the
 * program, the flags and the password from the environment. Each test works in a fresh temporary
 * folder that plays the program's folder; Read and ReadBeside clear the previous result and then
 * leave the new one in settings_ and error_ for the test to inspect. The tests go from what is
 * accepted, through refused values and their messages, to the files themselves: their kind, their
 * size, their mode and their owner.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "service/serve_settings.h"

namespace serve {
namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/serve-settings-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The trailing slash matters: file names are appended directly, both here and in the expected
    // journal path.
    folder_ = std::string(folder) + "/";
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  void WriteFile(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // test reads it. Binary mode keeps the byte counts exact for the size cases.
    std::ofstream(folder_ + name, std::ios::binary) << content;
  }

  // A null password stands for an environment that sets none.
  bool Read(std::vector<std::string> arguments, const std::string* password = nullptr) {
    return ReadBeside(folder_, std::move(arguments), password);
  }

  bool ReadBeside(const std::string& program_folder, std::vector<std::string> arguments,
                  const std::string* password = nullptr) {
    // Cleared first, so that a value or a message left by an earlier read in the same test cannot
    // satisfy a later check.
    settings_ = {};
    error_.clear();
    return ReadSettings(arguments, program_folder, password, settings_, error_);
  }

  // ReadBeside with a guard against a hang: a reader stuck on one of
  // `fifos` is given an end of file once the guard has passed, so that the
  // case fails instead of never ending.
  bool ReadGuarded(const std::string& program_folder, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& fifos, const char* name) {
    // The read runs in its own thread and writes settings_ and error_ there, so this thread must
    // leave both alone until get() has returned.
    std::future<bool> read = std::async(std::launch::async, [&] { return ReadBeside(program_folder, arguments); });
    if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": still reading after 60 s";
      for (const std::string& fifo : fifos) {
        // Opening without blocking fails at once when nobody reads the FIFO, where a plain open
        // would wait and hang this thread too. When a reader is there, the open and close give it
        // its end of file.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
      }
    }
    // Waits for the thread to end, which also makes what it wrote to the members visible here.
    return read.get();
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
  // The keys are written both with and without spaces around the equals sign, and the origin list
  // has a space after its comma, which must not end up in the second origin.
  WriteFile("kelvora-serve.ini",
            "[kelvora-serve]\nHttpPort = 9000\nComPort=3\nAllowedOrigins = https://pos.example, http://localhost:8080\n"
            "Token = 0123456789abcdef\nListen = 192.168.1.5\nOperatorPassword = 1234\n");
  ASSERT_TRUE(Read({})) << error_;
  EXPECT_EQ(settings_.http_port, 9000);
  EXPECT_EQ(settings_.com_port, 3);
  // The parentheses keep the comma in the braces from splitting the macro's arguments; the
  // one-element lists below need none.
  EXPECT_EQ(settings_.allowed_origins, (std::vector<std::string>{"https://pos.example", "http://localhost:8080"}));
  EXPECT_EQ(settings_.extra_addresses, std::vector<std::string>{"192.168.1.5"});
  EXPECT_EQ(settings_.operator_password, "1234");
  // Differs from the file's 1234, so the check below shows that the environment wins over the
  // file.
  const std::string environment = "5555";
  ASSERT_TRUE(Read({"--com-port", "4", "--allow-origin", "https://other.example", "--journal", "/j"}, &environment))
      << error_;
  EXPECT_EQ(settings_.com_port, 4);
  // The flag replaces the file's two origins; it does not add a third to them.
  EXPECT_EQ(settings_.allowed_origins, std::vector<std::string>{"https://other.example"});
  EXPECT_EQ(settings_.journal_path, "/j");
  EXPECT_EQ(settings_.operator_password, "5555");
}

TEST_F(Settings, TheTokenComesFromAFileNeverFromTheCommandLine) {
  // The file ends in a newline that must not become part of the token. The 20 characters left are
  // above the minimum of 16.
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
    // When empty, the wording is left open and only the refusal is checked.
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
      // What an installer's property with a flag in it would make of the
      // service's command line: one value that is no origin or port.
      {"an origin with a quote", {"--allow-origin", "http://127.0.0.2:9\""}, nullptr,
       "--allow-origin: \"http://127.0.0.2:9\"\" is not an origin such as https://pos.example or http://localhost:8080"},
      {"an origin ending in a backslash", {"--allow-origin", "http://127.0.0.2:9\\"}, nullptr,
       "--allow-origin: \"http://127.0.0.2:9\\\" is not an origin such as https://pos.example or http://localhost:8080"},
      {"a second origin with a backslash", {"--allow-origin", "https://pos.example,http://a\\b"}, nullptr,
       "--allow-origin: \"http://a\\b\" is not an origin such as https://pos.example or http://localhost:8080"},
      {"an origin, a space and a flag", {"--allow-origin", "http://127.0.0.2:9 --listen"}, nullptr,
       "--allow-origin: \"http://127.0.0.2:9 --listen\" is not an origin such as https://pos.example or "
       "http://localhost:8080"},
      {"a port with a flag after it", {"--http-port", "8471 --allow-origin http://127.0.0.2:9"}, nullptr,
       "--http-port: not a TCP port from 0 to 65535"},
      {"a COM port with a flag after it", {"--com-port", "5 --listen 127.0.0.5"}, nullptr,
       "--com-port: not a COM port number from 1 to 255"},
      {"a signed port", {"--http-port", "+8471"}, nullptr, "--http-port: not a TCP port from 0 to 65535"},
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
    // The refused password must not be repeated in the message that refuses it.
    EXPECT_EQ(error_.find("12345"), std::string::npos) << c.name;
  }
}

TEST_F(Settings, FilesReadAtStartAreRegularFilesWithinTheirCap) {
  const std::string fifo = folder_ + "fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, which is why this test reads
  // through ReadGuarded.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = folder_ + "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // kelvora-serve.ini beside a program, here a FIFO.
  const std::string beside = folder_ + "beside/";
  ASSERT_EQ(mkdir(beside.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((beside + "kelvora-serve.ini").c_str(), 0600), 0);
  // Comment lines fill a file with ComPort=3 to its size.
  const std::string settings_lines = "[kelvora-serve]\nComPort=3\n";
  // The fixed lines take 26 bytes and the last newline 1, so 65536 asks for 65509 semicolons, one
  // long comment line. A size below 27 would wrap around in the unsigned subtraction.
  const auto filled = [&](std::size_t size) {
    return settings_lines + std::string(size - settings_lines.size() - 1, ';') + "\n";
  };
  WriteFile("at-cap.ini", filled(65536));
  WriteFile("over-cap.ini", filled(65537));
  // With its newline this makes 4096 bytes, exactly 4 KiB; one more k makes 4097. The cap counts
  // the bytes of the file, not the characters of the token.
  const std::string long_token(4095, 'k');
  WriteFile("token-at-cap", long_token + "\n");
  WriteFile("token-over-cap", long_token + "k\n");
  WriteFile("empty", "");

  const struct {
    const char* name;
    // All but one case use folder_, which holds no kelvora-serve.ini, so only the file named by
    // the flag is in play.
    std::string program_folder;
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted
  } cases[] = {
      {"settings: a FIFO", folder_, {"--settings", fifo},
       "the settings file " + fifo + " cannot be read: it is a FIFO, not a regular file"},
      {"settings: a device", folder_, {"--settings", "/dev/zero"},
       "the settings file /dev/zero cannot be read: it is a device, not a regular file"},
      {"settings: a folder", folder_, {"--settings", folder},
       "the settings file " + folder + " cannot be read: it is a folder"},
      {"settings: one byte over 64 KiB", folder_, {"--settings", folder_ + "over-cap.ini"},
       "the settings file " + folder_ + "over-cap.ini is larger than 64 KiB"},
      {"settings: exactly 64 KiB", folder_, {"--settings", folder_ + "at-cap.ini"}, ""},
      {"settings: missing", folder_, {"--settings", folder_ + "none.ini"},
       "the settings file " + folder_ + "none.ini is missing or empty"},
      {"settings: a FIFO beside the program", beside, {},
       "the settings file " + beside + "kelvora-serve.ini cannot be read: it is a FIFO, not a regular file"},
      {"token: a FIFO", folder_, {"--token-file", fifo},
       "--token-file \"" + fifo + "\": cannot be read: it is a FIFO, not a regular file"},
      {"token: a device", folder_, {"--token-file", "/dev/zero"},
       "--token-file \"/dev/zero\": cannot be read: it is a device, not a regular file"},
      {"token: a folder", folder_, {"--token-file", folder},
       "--token-file \"" + folder + "\": cannot be read: it is a folder"},
      {"token: one byte over 4 KiB", folder_, {"--token-file", folder_ + "token-over-cap"},
       "--token-file \"" + folder_ + "token-over-cap\": larger than 4 KiB, which no token is"},
      {"token: exactly 4 KiB", folder_, {"--token-file", folder_ + "token-at-cap"}, ""},
      {"token: missing", folder_, {"--token-file", folder_ + "none"},
       "--token-file \"" + folder_ + "none\": cannot be read or is empty"},
      {"token: empty", folder_, {"--token-file", folder_ + "empty"},
       "--token-file \"" + folder_ + "empty\": cannot be read or is empty"},
  };
  for (const auto& c : cases) {
    // Both FIFOs are passed whatever the case; the guard's open simply fails on one that has no
    // reader.
    const bool accepted = ReadGuarded(c.program_folder, c.arguments, {fifo, beside + "kelvora-serve.ini"}, c.name);
    EXPECT_EQ(accepted, c.error.empty()) << c.name;
    // Also checks that an accepted read leaves no message behind.
    EXPECT_EQ(error_, c.error) << c.name;
  }
  // Acceptance alone would not show that the content was used; 3 differs from the default COM port
  // 1.
  ASSERT_TRUE(Read({"--settings", folder_ + "at-cap.ini"})) << error_;
  EXPECT_EQ(settings_.com_port, 3);
  ASSERT_TRUE(Read({"--token-file", folder_ + "token-at-cap"})) << error_;
  EXPECT_EQ(settings_.token, long_token);
}

TEST_F(Settings, AFileThatOthersMayWriteIsRefusedNamingIt) {
  const std::string settings_file = folder_ + "kelvora-serve.ini";
  const std::string token_file = folder_ + "token";
  const std::string because = ", and only the service's own account and the administrators may set what it starts with";
  const struct {
    const char* name;
    mode_t mode;
    // Zero cannot mean root here: it selects geteuid() below, which is root only when the test
    // runs as root.
    uid_t owner;  // 0: the test's own user
    std::string why;  // empty: read
  } cases[] = {
      {"read and written by its owner alone", 0600, 0, ""},
      {"read by everyone", 0644, 0, ""},
      {"written by everyone", 0666, 0, "anyone may write it (mode 0666)"},
      {"written by its group", 0620, 0, "its group may write it (mode 0620)"},
      {"another user's", 0600, 4321, "it belongs to user 4321, neither the service's user nor root"},
  };
  std::string skipped;
  for (const auto& c : cases) {
    // Only a privileged process can give a file away. The case is noted and passed over so that
    // the mode cases still run for an ordinary user.
    if (c.owner != 0 && geteuid() != 0) {
      skipped += std::string(" ") + c.name;
      continue;
    }
    // Written anew for each case, as the files are removed at the end of the round; overwriting an
    // existing file would keep the mode and owner of the case before.
    WriteFile("kelvora-serve.ini", "[kelvora-serve]\nComPort=7\n");
    WriteFile("token", "fedcba9876543210fedc\n");
    for (const std::string& path : {settings_file, token_file}) {
      // Set explicitly because the mode a new file gets depends on the umask.
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << c.name;
      // A group of -1 leaves the group as it is.
      ASSERT_EQ(chown(path.c_str(), c.owner != 0 ? c.owner : geteuid(), static_cast<gid_t>(-1)), 0) << c.name;
    }
    const bool settings_read = Read({});
    EXPECT_EQ(settings_read, c.why.empty()) << c.name;
    EXPECT_EQ(error_, c.why.empty() ? "" : "the settings file " + settings_file + " is refused: " + c.why + because)
        << c.name;
    if (settings_read) {
      EXPECT_EQ(settings_.com_port, 7) << c.name;
    }
    // Nothing creates the folder "elsewhere/", so no settings file is found there and the token
    // file alone decides. With folder_ the refusal of the settings file could hide that of the
    // token file.
    const bool token_read = ReadBeside(folder_ + "elsewhere/", {"--token-file", token_file});
    EXPECT_EQ(token_read, c.why.empty()) << c.name;
    EXPECT_EQ(error_, c.why.empty() ? "" : "--token-file \"" + token_file + "\": refused: " + c.why + because)
        << c.name;
    if (token_read) {
      EXPECT_EQ(settings_.token, "fedcba9876543210fedc") << c.name;
    }
    std::remove(settings_file.c_str());
    std::remove(token_file.c_str());
  }
  // Comes after the loop, so that the skip is reported without keeping the other cases from being
  // checked.
  if (!skipped.empty()) GTEST_SKIP() << "only root may give a file to another user:" << skipped;
}

}  // namespace
}  // namespace serve
