// JSON text for what the tools write: the print service's answers and
// journal lines, the simulator's logs, journal and record files. One writer,
// so that every string is escaped alike and a member can never break a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json.h"

namespace json {

// The two forms of a string's escapes in the files and answers the tools
// write, each a contract of its own: besides the quote, the backslash, "\n",
// "\r" and "\t", every control character and DEL go as "\u" and four hex
// digits.
enum class JsonEscapes {
  // Upper-case digits ("\u001B"), and U+2028/U+2029 escaped too, so that an
  // answer can be pasted into a script: the print service.
  kService,
  // Lower-case digits ("\u001b"), as its hex fields have them, and the line
  // separators left as they are: the simulator.
  kSimulator,
};

// `text` (UTF-8) as a JSON string, quotes included.
std::string JsonString(std::string_view text, JsonEscapes escapes = JsonEscapes::kService);

// A parsed value written back without white space, members in document
// order: the one form in which two bodies of the same receipt compare equal.
std::string CanonicalJson(const Value& value);

// Builds one JSON object member by member; names and texts are escaped in
// the form chosen at the start.
class JsonObject {
 public:
  explicit JsonObject(JsonEscapes escapes = JsonEscapes::kService) : escapes_(escapes) {}

  JsonObject& Raw(std::string_view name, std::string_view json_text);
  JsonObject& String(std::string_view name, std::string_view text);
  JsonObject& Number(std::string_view name, int64_t value);
  JsonObject& Boolean(std::string_view name, bool value);
  std::string Done() const { return text_ + "}"; }

 private:
  JsonEscapes escapes_;
  std::string text_ = "{";
};

// Builds one JSON array element by element, as JsonObject builds an object.
class JsonArray {
 public:
  explicit JsonArray(JsonEscapes escapes = JsonEscapes::kService) : escapes_(escapes) {}

  JsonArray& Raw(std::string_view json_text);
  JsonArray& String(std::string_view text);
  JsonArray& Number(int64_t value);
  std::string Done() const { return text_ + "]"; }

 private:
  JsonEscapes escapes_;
  std::string text_ = "[";
};

}  // namespace json
