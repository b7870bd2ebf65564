#include "json_line.h"

#include <cstdio>

#include "hex_text.h"

namespace sim {
namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const uint8_t u = static_cast<uint8_t>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\u00" + hex_text::FormatHexBytes(&u, 1);
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

}  // namespace

JsonLine& JsonLine::Member(std::string_view key, const std::string& json) {
  if (!members_.empty()) members_ += ',';
  members_ += Quoted(key) + ':' + json;
  return *this;
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view utf8) {
  return Member(key, Quoted(utf8));
}

JsonLine& JsonLine::TextOrNull(std::string_view key, const std::optional<std::string>& utf8) {
  return utf8 ? Text(key, *utf8) : Null(key);
}

JsonLine& JsonLine::Seconds(std::string_view key, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return Member(key, text);
}

JsonLine& JsonLine::Objects(std::string_view key, const std::vector<JsonLine>& values) {
  std::string list;
  for (const JsonLine& value : values) list += (list.empty() ? "" : ",") + value.Finish();
  return Member(key, "[" + list + "]");
}

JsonLine& JsonLine::Integers(std::string_view key, const std::vector<int64_t>& values) {
  std::string list;
  for (int64_t value : values) list += (list.empty() ? "" : ",") + std::to_string(value);
  return Member(key, "[" + list + "]");
}

}  // namespace sim
