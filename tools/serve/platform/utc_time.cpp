/*
 * Writes the current time as UTC text and reads such text back into milliseconds since 1970. The
 * reader goes from left to right: date, optional time of day, optional fraction, then the zone
 * that a time of day must carry. One digit helper checks length and characters for the fixed-width
 * fields, and the result is written only once the whole text has passed.
 */
#include "platform/utc_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace serve {
namespace {

// Reads `count` digits at `at`.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so that both halves describe one moment.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[40];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

bool ParseUtcTime(std::string_view text, int64_t& milliseconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  // The order matters: the length is tested before text[4] and text[7] are read, as string_view
  // does not check an index.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day)) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return false;
  int64_t offset_minutes = 0;
  if (text.size() > 10) {
    // Second 60 is let through for leap seconds and carries over: 23:59:60Z gives the same value
    // as 00:00:00Z of the next day.
    if ((text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text.size() < 19 || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second) || hour > 23 ||
        minute > 59 || second > 60) {
      return false;
    }
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
      const std::size_t first = ++at;
      int scale = 100;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // The scale runs 100, 10, 1, 0: ".4" gives 400, ".4449" gives 444.
        millis += (text[at] - '0') * scale;  // digits past the millisecond are dropped
        scale /= 10;
        ++at;
      }
      if (at == first) return false;
    }
    if (at == text.size()) return false;  // a time of day must say its zone
    if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
      offset_minutes = 0;
    } else if (text[at] == '+' || text[at] == '-') {
      int offset_hours = 0, offset_rest = 0;
      // The colon is optional and moves the minutes by one place; the length must then match
      // exactly, so nothing may follow the offset.
      const std::size_t colon = at + 3 < text.size() && text[at + 3] == ':' ? 1 : 0;
      if (!Digits(text, at + 1, 2, offset_hours) || !Digits(text, at + 3 + colon, 2, offset_rest) ||
          at + 5 + colon != text.size() || offset_hours > 23 || offset_rest > 59) {
        return false;
      }
      offset_minutes = (text[at] == '-' ? -1 : 1) * (offset_hours * 60 + offset_rest);
    } else {
      return false;
    }
  }
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time is UTC plus the offset, hence the subtraction: 21:50+01:00 becomes 20:50 UTC. A
  // bare date has zeros here and means midnight UTC.
  milliseconds = (((days * 24 + hour) * 60 + minute - offset_minutes) * 60 + second) * 1000 + millis;
  return true;
}

}  // namespace serve
