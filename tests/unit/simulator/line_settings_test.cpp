#include "line_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "line_settings_posix.h"

namespace sim {
namespace {

// The settings that the link library applies to its port, changed as each
// case says: a client that gets every byte unchanged must never be called
// not raw, one whose line changes bytes must be.
TEST(LineSettings, RawWhenNoByteIsChanged) {
  struct Case {
    const char* name;
    tcflag_t iflag_on;
    tcflag_t oflag_on;
    tcflag_t lflag_on;
    bool raw;
  };
  const Case cases[] = {
      {"the link library's settings", 0, 0, 0, true},
      {"breaks ignored, as Wine sets it", IGNBRK, 0, 0, true},
      {"breaks ignored, so BRKINT never acts", IGNBRK | BRKINT, 0, 0, true},
      {"parity errors ignored", IGNPAR | INPCK, 0, 0, true},
      {"a break flushes the input", BRKINT, 0, 0, false},
      {"0xFF doubled", PARMRK, 0, 0, false},
      {"the top bit stripped", ISTRIP, 0, 0, false},
      {"NL read as CR", INLCR, 0, 0, false},
      {"CR dropped", IGNCR, 0, 0, false},
      {"CR read as NL", ICRNL, 0, 0, false},
      {"IGNBRK beside CR read as NL", IGNBRK | ICRNL, 0, 0, false},
      {"output processed", 0, OPOST | ONLCR, 0, false},
      {"echo", 0, 0, ECHO, false},
      {"NL echoed", 0, 0, ECHONL, false},
      {"lines gathered", 0, 0, ICANON, false},
      {"bytes taken as signals", 0, 0, ISIG, false},
      {"extended input processing", 0, 0, IEXTEN, false},
  };
  for (const Case& c : cases) {
    termios settings{};
    linklib::ApplyPrinterLine(settings);
    settings.c_iflag |= c.iflag_on;
    settings.c_oflag |= c.oflag_on;
    settings.c_lflag |= c.lflag_on;
    const LineSettings line = LineSettingsOf(settings);
    EXPECT_EQ(line.raw, c.raw) << c.name;
    EXPECT_EQ(line.baud, 9600u) << c.name;
    const std::string shown = ShowLineSettings(line);
    EXPECT_EQ(shown.find("not raw") == std::string::npos, c.raw) << c.name << ": " << shown;
    EXPECT_EQ(shown.find("would not understand") == std::string::npos, c.raw) << c.name << ": " << shown;
  }
}

}  // namespace
}  // namespace sim
