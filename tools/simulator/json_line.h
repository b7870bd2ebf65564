// One JSON object on one line, as the JSON log writes each event and the
// paper roll and the record file their lines: the tools' one JSON writer, in the
// simulator's form of escapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_writer.h"

namespace sim {

class JsonLine {
 public:
  // `utf8` must be valid UTF-8; control characters are escaped
  // (json::JsonEscapes::kSimulator).
  JsonLine& Text(std::string_view key, std::string_view utf8);
  JsonLine& Integer(std::string_view key, int64_t value) { return Member(key, std::to_string(value)); }
  JsonLine& Seconds(std::string_view key, double value);  // six decimals
  JsonLine& Bool(std::string_view key, bool value) { return Member(key, value ? "true" : "false"); }
  JsonLine& Object(std::string_view key, const JsonLine& value) { return Member(key, value.Finish()); }
  JsonLine& Null(std::string_view key) { return Member(key, "null"); }
  JsonLine& Objects(std::string_view key, const std::vector<JsonLine>& values);
  JsonLine& Integers(std::string_view key, const std::vector<int64_t>& values);
  // The value when there is one, else null.
  // Out of line: inlined beside a caller's std::nullopt, GCC 12's sanitizer
  // build takes the empty optional's string for uninitialised.
  JsonLine& TextOrNull(std::string_view key, const std::optional<std::string>& utf8);
  JsonLine& IntegerOrNull(std::string_view key, std::optional<int64_t> value) {
    return value ? Integer(key, *value) : Null(key);
  }
  JsonLine& ObjectOrNull(std::string_view key, const std::optional<JsonLine>& value) {
    return value ? Object(key, *value) : Null(key);
  }

  // The object, without a line end.
  std::string Finish() const { return object_.Done(); }

 private:
  // A member whose value is `json` as it stands.
  JsonLine& Member(std::string_view key, const std::string& json) {
    object_.Raw(key, json);
    return *this;
  }
  json::JsonObject object_{json::JsonEscapes::kSimulator};
};

}  // namespace sim
