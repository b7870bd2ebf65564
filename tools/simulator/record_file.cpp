#include "record_file.h"

#include <time.h>

#include <fstream>

#include "json_line.h"
#include "json_reader.h"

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
  line.Seconds("t", t).Text("dir", direction == Direction::kIn ? "in" : "out").Text("hex", ToHex(data, length));
  std::fprintf(file_, "%s\n", line.Finish().c_str());
  std::fflush(file_);
}

std::optional<Recording> ReadRecording(const std::string& path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  Recording recording;
  bool header = false;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const auto fail = [&](const std::string& reason) {
      error = path + ":" + std::to_string(number) + ": " + reason;
      return std::nullopt;
    };
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string reason;
    std::optional<JsonValue> value = ParseJson(line, reason);
    if (!value) return fail("not JSON: " + reason);
    if (value->type != JsonValue::Type::kObject) return fail("not a JSON object");
    if (!header) {
      const JsonValue* format = value->Find("format");
      const JsonValue* version = value->Find("version");
      if (!format || format->text != kFormat) return fail("not a kelvora-sim record file (no header line)");
      if (!version || version->type != JsonValue::Type::kNumber || version->number != kVersion) {
        return fail("record version " + std::to_string(kVersion) + " expected");
      }
      if (const JsonValue* mode = value->Find("mode")) recording.mode = mode->text;
      header = true;
      continue;
    }
    const JsonValue* t = value->Find("t");
    const JsonValue* dir = value->Find("dir");
    const JsonValue* hex = value->Find("hex");
    if (!t || t->type != JsonValue::Type::kNumber || !(t->number >= 0)) return fail("\"t\" must be seconds, 0 or more");
    if (!dir || (dir->text != "in" && dir->text != "out")) return fail("\"dir\" must be \"in\" or \"out\"");
    std::optional<Bytes> bytes = hex && hex->type == JsonValue::Type::kString ? ParseHex(hex->text) : std::nullopt;
    if (!bytes) return fail("\"hex\" must be bytes in hexadecimal");
    if (!recording.bursts.empty() && t->number < recording.bursts.back().t) return fail("out of time order");
    recording.bursts.push_back({t->number, dir->text == "in" ? Direction::kIn : Direction::kOut, std::move(*bytes)});
  }
  if (!header) {
    error = path + ": empty, not a kelvora-sim record file";
    return std::nullopt;
  }
  return recording;
}

}  // namespace sim
