/*
 * Turns each kind of value into JSON text and hands it to Member, which adds it as it stands, so
 * any quoting or escaping has to be done before that call.
 */
#include "json_line.h"

#include <cstdio>

namespace sim {

JsonLine& JsonLine::Text(std::string_view key, std::string_view utf8) {
  return Member(key, json::JsonString(utf8, json::JsonEscapes::kSimulator));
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
  // The comma goes in front of each value but the first, so an empty vector gives [].
  for (const JsonLine& value : values) list += (list.empty() ? "" : ",") + value.Finish();
  return Member(key, "[" + list + "]");
}

JsonLine& JsonLine::Integers(std::string_view key, const std::vector<int64_t>& values) {
  std::string list;
  for (int64_t value : values) list += (list.empty() ? "" : ",") + std::to_string(value);
  return Member(key, "[" + list + "]");
}

}  // namespace sim
