// Reads JSON text, as far as the simulator's own files need it: the record
// file that --replay and --timeline take.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // kString, in UTF-8
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member called `key` of an object, or null.
  const JsonValue* Find(std::string_view key) const;
};

// Parses one JSON value that makes up all of `text` (blanks around it
// allowed). Returns nothing, with the reason and position in `error`.
std::optional<JsonValue> ParseJson(std::string_view text, std::string& error);

}  // namespace sim
