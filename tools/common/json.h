// A small strict JSON reader for the tools' files (receipt files, record
// files, journal lines): the whole grammar of RFC 8259 and nothing beyond it
// (no comments, no trailing commas, no single quotes), UTF-8 checked
// everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

// Line and column from 1; columns count characters, not bytes.
struct Position {
  size_t line = 1;
  size_t column = 1;
};

struct Value {
  // Declared here and defaulted in json.cpp, where Value is complete: clang
  // would otherwise make the destructor of `members` while it is not.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind = Kind::kNull;
  bool boolean = false;
  // A string's text in UTF-8, or a number exactly as written: numbers are
  // never turned into binary floating point here.
  std::string text;
  std::vector<Value> elements;
  // In document order; no two members share a name.
  std::vector<std::pair<std::string, Value>> members;
  Position position;

  // The member called `name`, or null.
  const Value* Find(std::string_view name) const;
};

struct ParseResult {
  Value value;
  std::string error;  // empty when the document was read
  Position error_position;
};

// Deepest nesting of arrays and objects that a document may have.
inline constexpr size_t kMaxDepth = 64;

// Reads one JSON document. A UTF-8 byte order mark at the very start is
// skipped, as editors on Windows write one. Refused: bytes that are not
// UTF-8, control characters in strings, lone surrogates in \u escapes,
// duplicate member names, nesting deeper than kMaxDepth, and anything but
// white space after the value.
ParseResult ParseJson(std::string_view document);

// The kind's name as a message uses it: "a string", "an object", ...
const char* DescribeKind(Kind kind);

}  // namespace json
