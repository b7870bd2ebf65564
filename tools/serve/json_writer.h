// JSON text for the service's answers and journal lines: one writer, so that
// every string is escaped alike and a member can never break a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json.h"

namespace serve {

// `text` (UTF-8) as a JSON string, quotes included. Control characters and
// the line separators U+2028/U+2029 are escaped, so a journal line stays one
// line and an answer can be pasted into a script.
std::string JsonString(std::string_view text);

// A parsed value written back without white space, members in document
// order: the one form in which two bodies of the same receipt compare equal.
std::string CanonicalJson(const json::Value& value);

// Builds one JSON object member by member.
class JsonObject {
 public:
  JsonObject& Raw(std::string_view name, std::string_view json_text);
  JsonObject& String(std::string_view name, std::string_view text);
  JsonObject& Number(std::string_view name, int64_t value);
  JsonObject& Boolean(std::string_view name, bool value);
  std::string Done() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

}  // namespace serve
