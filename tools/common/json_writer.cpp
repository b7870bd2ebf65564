/*
 * Turns text, parsed values and single members into JSON text. JsonString does the quoting for all
 * the rest; CanonicalJson walks a Value recursively, while JsonObject and JsonArray append to
 * text_ through their Raw methods, which place the commas and return the object so that calls can
 * be chained.
 */
#include "json_writer.h"

#include "hex_text.h"

namespace json {

namespace {

// Whether U+2028 or U+2029, which a script takes for a line end, starts at
// `i` of the UTF-8 `text`.
bool LineSeparatorAt(std::string_view text, std::size_t i) {
  // The length test comes first, so a sequence cut off at the end of the text is not read past it.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

}  // namespace

std::string JsonString(std::string_view text, JsonEscapes escapes) {
  const bool service = escapes == JsonEscapes::kService;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += service ? "\\u" + hex_text::FormatHex(byte, 4) : "\\u00" + hex_text::FormatHexBytes(&byte, 1);
        } else if (service && LineSeparatorAt(text, i)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // With the loop's own step this passes all three bytes of the character.
          i += 2;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out + "\"";
}

// Members keep their document order and numbers their spelling, so 1.0 and 1 give different texts.
std::string CanonicalJson(const Value& value) {
  switch (value.kind) {
    case Kind::kNull: return "null";
    case Kind::kBoolean: return value.boolean ? "true" : "false";
    case Kind::kNumber: return value.text;
    case Kind::kString: return JsonString(value.text);
    case Kind::kArray: {
      std::string out = "[";
      for (const Value& element : value.elements) {
        // A length above 1 means that something already follows the opening bracket.
        if (out.size() > 1) out += ",";
        out += CanonicalJson(element);
      }
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      for (const auto& [name, member] : value.members) {
        if (out.size() > 1) out += ",";
        out += JsonString(name) + ":" + CanonicalJson(member);
      }
      return out + "}";
    }
  }
  return "null";
}

// json_text goes in unchecked and must be one complete JSON value; a repeated name is not noticed
// either.
JsonObject& JsonObject::Raw(std::string_view name, std::string_view json_text) {
  if (text_.size() > 1) text_ += ",";
  text_ += JsonString(name, escapes_);
  text_ += ":";
  text_ += json_text;
  return *this;
}

JsonObject& JsonObject::String(std::string_view name, std::string_view text) {
  return Raw(name, JsonString(text, escapes_));
}

JsonObject& JsonObject::Number(std::string_view name, int64_t value) { return Raw(name, std::to_string(value)); }

JsonObject& JsonObject::Boolean(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }

JsonArray& JsonArray::Raw(std::string_view json_text) {
  if (text_.size() > 1) text_ += ",";
  text_ += json_text;
  return *this;
}

JsonArray& JsonArray::String(std::string_view text) { return Raw(JsonString(text, escapes_)); }

JsonArray& JsonArray::Number(int64_t value) { return Raw(std::to_string(value)); }

}  // namespace json
