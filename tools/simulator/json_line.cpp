#include "json_line.h"

#include <cstdio>

#include "hex_text.h"

namespace sim {
namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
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
  out += '"';
}

}  // namespace

void JsonLine::Key(std::string_view key) {
  if (!members_.empty()) members_ += ',';
  AppendQuoted(members_, key);
  members_ += ':';
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view utf8) {
  Key(key);
  AppendQuoted(members_, utf8);
  return *this;
}

JsonLine& JsonLine::Integer(std::string_view key, int64_t value) {
  Key(key);
  members_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Seconds(std::string_view key, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  Key(key);
  members_ += text;
  return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  members_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Object(std::string_view key, const JsonLine& value) {
  Key(key);
  members_ += value.Finish();
  return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
  Key(key);
  members_ += "null";
  return *this;
}

JsonLine& JsonLine::Objects(std::string_view key, const std::vector<JsonLine>& values) {
  Key(key);
  members_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) members_ += ',';
    members_ += values[i].Finish();
  }
  members_ += ']';
  return *this;
}

JsonLine& JsonLine::Integers(std::string_view key, const std::vector<int64_t>& values) {
  Key(key);
  members_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) members_ += ',';
    members_ += std::to_string(values[i]);
  }
  members_ += ']';
  return *this;
}

JsonLine& JsonLine::TextOrNull(std::string_view key, const std::optional<std::string>& utf8) {
  return utf8 ? Text(key, *utf8) : Null(key);
}

JsonLine& JsonLine::IntegerOrNull(std::string_view key, std::optional<int64_t> value) {
  return value ? Integer(key, *value) : Null(key);
}

JsonLine& JsonLine::ObjectOrNull(std::string_view key, const std::optional<JsonLine>& value) {
  return value ? Object(key, *value) : Null(key);
}

}  // namespace sim
