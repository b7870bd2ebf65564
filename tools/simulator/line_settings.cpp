#include "line_settings.h"

namespace sim {
namespace {

uint32_t BaudOf(speed_t speed) {
  struct Entry {
    speed_t speed;
    uint32_t baud;
  };
  static constexpr Entry kSpeeds[] = {
      {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Entry& entry : kSpeeds) {
    if (entry.speed == speed) return entry.baud;
  }
  return 0;
}

// Whether the client receives and sends every byte unchanged. IGNBRK (which
// Wine sets) and BRKINT act only on a break condition, never on a byte; with
// IGNBRK a break is dropped whatever BRKINT says, without it BRKINT turns a
// break into a flush of what was received.
bool IsRaw(const termios& settings) {
  tcflag_t input = PARMRK | ISTRIP | INLCR | IGNCR | ICRNL;
  if ((settings.c_iflag & IGNBRK) == 0) input |= BRKINT;
  return (settings.c_iflag & input) == 0 && (settings.c_oflag & OPOST) == 0 &&
         (settings.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) == 0;
}

}  // namespace

LineSettings LineSettingsOf(const termios& settings) {
  LineSettings line;
  line.baud = BaudOf(cfgetospeed(&settings));
  switch (settings.c_cflag & CSIZE) {
    case CS5: line.csize = 5; break;
    case CS6: line.csize = 6; break;
    case CS7: line.csize = 7; break;
    default: line.csize = 8; break;
  }
  line.cstopb = (settings.c_cflag & CSTOPB) != 0;
  line.parenb = (settings.c_cflag & PARENB) != 0;
  line.ixon = (settings.c_iflag & IXON) != 0;
  line.ixoff = (settings.c_iflag & IXOFF) != 0;
  line.crtscts = (settings.c_cflag & CRTSCTS) != 0;
  line.raw = IsRaw(settings);
  line.vmin = settings.c_cc[VMIN];
  line.vtime = settings.c_cc[VTIME];
  return line;
}

std::string ShowLineSettings(const LineSettings& line) {
  std::string text = line.baud ? std::to_string(line.baud) : std::string("unusual speed");
  text += " " + std::to_string(line.csize) + (line.parenb ? "P" : "N") + (line.cstopb ? "2" : "1");
  if (line.ixon) text += " ixon";
  if (line.ixoff) text += " ixoff";
  if (line.crtscts) text += " crtscts";
  if (!line.raw) text += " not raw";
  text += " VMIN " + std::to_string(line.vmin) + " VTIME " + std::to_string(line.vtime);
  if (line.baud != 9600 || line.csize != 8 || line.parenb || line.cstopb || !line.raw) {
    text += " (the printer runs 9600 8N1: a real one would not understand this client)";
  }
  return text;
}

}  // namespace sim
