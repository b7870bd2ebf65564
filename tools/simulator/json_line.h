// One JSON object on one line, as the JSON log writes each event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class JsonLine {
 public:
  // `utf8` must be valid UTF-8; control characters are escaped.
  JsonLine& Text(std::string_view key, std::string_view utf8);
  JsonLine& Integer(std::string_view key, int64_t value);
  JsonLine& Seconds(std::string_view key, double value);  // six decimals
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& Object(std::string_view key, const JsonLine& value);
  JsonLine& Null(std::string_view key);
  JsonLine& Objects(std::string_view key, const std::vector<JsonLine>& values);
  JsonLine& Integers(std::string_view key, const std::vector<int64_t>& values);
  // The value when there is one, else null.
  JsonLine& TextOrNull(std::string_view key, const std::optional<std::string>& utf8);
  JsonLine& IntegerOrNull(std::string_view key, std::optional<int64_t> value);
  JsonLine& ObjectOrNull(std::string_view key, const std::optional<JsonLine>& value);

  // The object, without a line end.
  std::string Finish() const { return "{" + members_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string members_;
};

}  // namespace sim
