/*
 * Parses JSON text by recursive descent into a tree of JsonValue. ParseJson builds a Parser over
 * the text and calls Document, which reads one value through Value; Array and Object call Value
 * again for what they hold, one level deeper. The methods share the position at_, which only moves
 * forward. A step that fails returns false and its callers stop at once; the reason waits in
 * error_ until Document adds the offset.
 */
#include "json_reader.h"

#include <charconv>
#include <cstdint>

namespace sim {
namespace {

// Deeper nesting than this is refused instead of exhausting the stack.
constexpr int kMaxDepth = 64;

// Holds only a view of the text, which must outlive the parse; the strings in the resulting values
// are copies.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document(std::string& error) {
    JsonValue value;
    if (!Value(value, 0)) {
      // The offset is where reading stopped, which can be one past the culprit: for [1 2] it is 4,
      // though the 2 stands at 3.
      error = error_ + " at offset " + std::to_string(at_);
      return std::nullopt;
    }
    Blanks();
    if (at_ != text_.size()) {
      error = "unexpected text after the value at offset " + std::to_string(at_);
      return std::nullopt;
    }
    return value;
  }

 private:
  bool Fail(const char* reason) {
    // The first reason stays: when Hex4 refuses the second half of a surrogate pair, String calls
    // Fail again, but the message remains that of Hex4.
    if (error_.empty()) error_ = reason;
    return false;
  }

  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("unknown word");
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue& value, int depth) {
    // The outermost value has depth 0, so a value inside 64 arrays is still read and one inside 65
    // is refused.
    if (depth > kMaxDepth) return Fail("nesting too deep");
    Blanks();
    if (at_ >= text_.size()) return Fail("a value is missing");
    switch (text_[at_]) {
      case '{':
        return Object(value, depth);
      case '[':
        return Array(value, depth);
      case '"':
        value.type = JsonValue::Type::kString;
        return String(value.text);
      case 't':
        value.type = JsonValue::Type::kBool;
        value.boolean = true;
        return Word("true");
      case 'f':
        value.type = JsonValue::Type::kBool;
        // The flag keeps its default of false, as each caller passes a fresh JsonValue.
        return Word("false");
      case 'n':
        value.type = JsonValue::Type::kNull;
        return Word("null");
      default:
        return Number(value);
    }
  }

  // Gathers the run of characters that a number may contain, then lets from_chars judge it. The
  // whole run must be used up: 1-2 is refused, not read as 1 with a rest. Any character that
  // starts no other value also ends here, with an empty run.
  bool Number(JsonValue& value) {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    while (at_ < text_.size() && std::string_view("0123456789.eE+-").find(text_[at_]) != std::string_view::npos) ++at_;
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    auto [end, ec] = std::from_chars(first, last, value.number);
    if (ec != std::errc() || end != last || at_ == start) return Fail("not a number");
    value.type = JsonValue::Type::kNumber;
    return true;
  }

  bool Hex4(uint32_t& code) {
    // Checked first, since the pointers below would otherwise reach past the end of the text.
    if (at_ + 4 > text_.size()) return Fail("short \\u escape");
    auto [end, ec] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
    if (ec != std::errc() || end != text_.data() + at_ + 4) return Fail("bad \\u escape");
    at_ += 4;
    return true;
  }

  // Writes one code point in one to four bytes, six bits in each byte after the first: 0x20AC
  // becomes E2 82 AC. The caller has already ruled out lone surrogates.
  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool String(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, bytes above 0x7F would be negative where char is signed, and UTF-8 text
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(code)) return false;
          // A code point above 0xFFFF comes as two escapes, high half first. For D83D and DE00 the
          // sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (code >= 0xD800 && code < 0xDC00) {
            uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return Fail("lone surrogate");
            at_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low >= 0xE000) return Fail("lone surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return Fail("lone surrogate");
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return Fail("unknown escape");
      }
    }
    return Fail("unterminated string");
  }

  bool Array(JsonValue& value, int depth) {
    value.type = JsonValue::Type::kArray;
    ++at_;
    Blanks();
    // The empty array is settled before the loop, which demands a value each time round and so
    // also refuses a comma before the closing bracket.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!Value(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      Blanks();
      if (at_ >= text_.size()) return Fail("unterminated array");
      const char c = text_[at_++];
      if (c == ']') return true;
      if (c != ',') return Fail("',' or ']' expected");
    }
  }

  bool Object(JsonValue& value, int depth) {
    value.type = JsonValue::Type::kObject;
    ++at_;
    Blanks();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Blanks();
      if (at_ >= text_.size() || text_[at_] != '"') return Fail("a member name expected");
      std::string key;
      if (!String(key)) return false;
      Blanks();
      if (at_ >= text_.size() || text_[at_++] != ':') return Fail("':' expected");
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      value.members.emplace_back(std::move(key), std::move(member));
      Blanks();
      if (at_ >= text_.size()) return Fail("unterminated object");
      const char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return Fail("',' or '}' expected");
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

// Compares names in file order, so of duplicate names the first wins. A value that is no object
// has no members and gives null. The pointer leads into this value and lasts only as long as its
// members stay unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<JsonValue> ParseJson(std::string_view text, std::string& error) { return Parser(text).Document(error); }

}  // namespace sim
