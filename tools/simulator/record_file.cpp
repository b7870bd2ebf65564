#include "record_file.h"

#include <time.h>

#include <charconv>
#include <sstream>

#include "hex_text.h"
#include "json.h"
#include "input_file.h"
#include "json_line.h"
#include "quote_text.h"

namespace sim {
namespace {

constexpr std::string_view kFormat = "kelvora-sim-record";
constexpr int kVersion = 1;

std::string Utc(std::chrono::system_clock::time_point when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

// The number that `value` holds, or nothing when it is not a number or lies
// beyond what a double can hold.
std::optional<double> NumberOf(const json::Value* value) {
  if (value == nullptr || value->kind != json::Kind::kNumber) return std::nullopt;
  const char* first = value->text.data();
  const char* last = first + value->text.size();
  double number = 0;
  const auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last) return std::nullopt;
  return number;
}

// The text of a string `value`, or nothing for any other kind.
const std::string* TextOf(const json::Value* value) {
  return value != nullptr && value->kind == json::Kind::kString ? &value->text : nullptr;
}

}  // namespace

RecordWriter::RecordWriter(std::FILE* file, std::string_view mode, std::chrono::system_clock::time_point start)
    : file_(file) {
  JsonLine header;
  header.Text("format", kFormat).Integer("version", kVersion).Text("mode", mode).Text("start", Utc(start));
  std::fprintf(file_, "%s\n", header.Finish().c_str());
  std::fflush(file_);
}

void RecordWriter::Write(double t, Direction direction, const uint8_t* data, size_t length) {
  if (length == 0) return;
  JsonLine line;
  line.Seconds("t", t)
      .Text("dir", direction == Direction::kIn ? "in" : "out")
      .Text("hex", hex_text::FormatHexBytes(data, length));
  std::fprintf(file_, "%s\n", line.Finish().c_str());
  std::fflush(file_);
}

std::optional<Recording> ReadRecording(const std::string& path, std::string& error) {
  // Some hours of a busy line; the bursts take about as much memory again.
  constexpr size_t kMaxRecord = size_t{64} << 20;
  const std::string shown = quote_text::SafeText(path);
  std::string text;
  if (!ReadInputFile(path, kMaxRecord, text, error)) return std::nullopt;
  std::istringstream file(text);
  Recording recording;
  bool header = false;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // A record whose writer was killed may end in half a line: that line is
    // left out, the rest is good.
    const bool torn = file.eof() && !text.ends_with('\n');
    const auto fail = [&](const std::string& reason) -> std::optional<Recording> {
      if (torn && header) {
        recording.warning = shown + ":" + std::to_string(number) + ": the last line is cut short (" + reason +
                            "); left out";
        return recording;
      }
      error = shown + ":" + std::to_string(number) + ": " + reason;
      return std::nullopt;
    };
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json::ParseResult parsed = json::ParseJson(line);
    if (!parsed.error.empty()) {
      return fail("not JSON: " + parsed.error + " at column " + std::to_string(parsed.error_position.column));
    }
    const json::Value& value = parsed.value;
    if (value.kind != json::Kind::kObject) return fail("not a JSON object");
    if (!header) {
      const std::string* format = TextOf(value.Find("format"));
      const std::optional<double> version = NumberOf(value.Find("version"));
      if (!format || *format != kFormat) return fail("not a kelvora-sim record file (no header line)");
      if (version != kVersion) return fail("record version " + std::to_string(kVersion) + " expected");
      if (const std::string* mode = TextOf(value.Find("mode"))) recording.mode = *mode;
      header = true;
      continue;
    }
    const std::optional<double> t = NumberOf(value.Find("t"));
    const std::string* dir = TextOf(value.Find("dir"));
    const std::string* hex = TextOf(value.Find("hex"));
    if (!t || !(*t >= 0)) return fail("\"t\" must be seconds, 0 or more");
    if (!dir || (*dir != "in" && *dir != "out")) return fail("\"dir\" must be \"in\" or \"out\"");
    std::optional<Bytes> bytes = hex ? ParseHex(*hex) : std::nullopt;
    if (!bytes) return fail("\"hex\" must be bytes in hexadecimal");
    if (!recording.bursts.empty() && *t < recording.bursts.back().t) return fail("out of time order");
    recording.bursts.push_back({*t, *dir == "in" ? Direction::kIn : Direction::kOut, std::move(*bytes)});
  }
  if (!header) {
    error = shown + ": empty, not a kelvora-sim record file";
    return std::nullopt;
  }
  return recording;
}

}  // namespace sim
