#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"

namespace sim {
namespace {

// The text with every run of white space as one space, so that a list that
// the help text wraps over two lines reads as one.
std::string Collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

std::optional<Options> Parse(std::vector<std::string> arguments, std::string& error) {
  arguments.insert(arguments.begin(), "kelvora-sim");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(argv.size() - 1), argv.data(), error);
}

// The messages and the help text name the reader's control bytes as
// link/wire.h lists them.
TEST(ReaderControlBytes, AreNamedAsTheReplyReaderHasThem) {
  EXPECT_EQ(ReaderControlBytesText(", ", " or "), "01, 03, 04, 15 or 16");
  EXPECT_EQ(ReaderControlBytesText(" ", " "), "01 03 04 15 16");

  const std::string help = Collapsed(HelpText());
  EXPECT_NE(help.find("none may be " + ReaderControlBytesText(", ", " or ")), std::string::npos) << help;
  EXPECT_NE(help.find("before the reply, never " + ReaderControlBytesText(" ", " ")), std::string::npos) << help;

  for (const char* status : {"018182838485", "808182838416", "800382838485"}) {
    std::string error;
    EXPECT_FALSE(Parse({"--status", status}, error)) << status;
    EXPECT_EQ(error, "--status must not hold 01, 03, 04, 15 or 16: the reply reader acts on them") << status;
  }
  // The bytes next to them are status bytes like any other.
  std::string error;
  const std::optional<Options> options = Parse({"--status", "020500141781"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->status, (StatusBytes{0x02, 0x05, 0x00, 0x14, 0x17, 0x81}));
}

}  // namespace
}  // namespace sim
