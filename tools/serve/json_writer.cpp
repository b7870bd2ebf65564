/*
 * Produces JSON text, either from a parsed value or member by member. Strings and member names
 * pass through JsonString in both cases, so one set of escapes applies. CanonicalJson calls itself
 * for nested values, while JsonObject's typed methods turn their value into text and leave the
 * joining to Raw.
 */
#include "json_writer.h"

#include "hex_text.h"

namespace serve {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, UTF-8 bytes from 0x80 up would be negative and pass for control characters
    // below.
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u" + hex_text::FormatHex(byte, 4);
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two bytes after E2; the loop's own step skips E2 itself.
          i += 2;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out + "\"";
}

std::string CanonicalJson(const json::Value& value) {
  switch (value.kind) {
    case json::Kind::kNull: return "null";
    case json::Kind::kBoolean: return value.boolean ? "true" : "false";
    // The number's own text is kept, so nothing is rounded, but 1.0 and 1.00 stay different.
    case json::Kind::kNumber: return value.text;
    case json::Kind::kString: return JsonString(value.text);
    case json::Kind::kArray: {
      std::string out = "[";
      for (const json::Value& element : value.elements) {
        // A size of 1 means only the opening bracket is there, so the first element gets no comma.
        if (out.size() > 1) out += ",";
        out += CanonicalJson(element);
      }
      return out + "]";
    }
    case json::Kind::kObject: {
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

// `json_text` goes in unchecked and must be a complete JSON value. String("id",
// "a").Number("port", 3).Done() gives {"id":"a","port":3}.
JsonObject& JsonObject::Raw(std::string_view name, std::string_view json_text) {
  if (text_.size() > 1) text_ += ",";
  text_ += JsonString(name);
  text_ += ":";
  text_ += json_text;
  return *this;
}

JsonObject& JsonObject::String(std::string_view name, std::string_view text) { return Raw(name, JsonString(text)); }

JsonObject& JsonObject::Number(std::string_view name, int64_t value) { return Raw(name, std::to_string(value)); }

JsonObject& JsonObject::Boolean(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }

}  // namespace serve
