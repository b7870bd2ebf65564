/*
 * Reads one JSON document by recursive descent: ParseJson makes a Parser, whose Run steps over a
 * byte order mark, reads one value and accepts only white space after it. The readers share the
 * byte offset, the line and column, and the first error; a reader that succeeds stops just past
 * its item, and a false return ends the whole parse. Strings are decoded to UTF-8, while numbers
 * keep their text from the document. After a failure the value may be half filled, so the error
 * has to be looked at first.
 */
#include "json.h"

#include <cstdint>
#include <unordered_set>

#include "hex_text.h"
#include "quote_text.h"
#include "utf8.h"

namespace json {
namespace {

using hex_text::FormatHex;
using hex_text::HexDigitValue;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Serves one document once. It holds only a view, so the text must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view document) : text_(document) {}

  ParseResult Run() {
    ParseResult result;
    // Sets the offset directly, since Advance would count the mark as a column.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    SkipSpace();
    if (AtEnd()) {
      Fail("the file holds no JSON value");
    } else if (ReadValue(result.value, 0)) {
      SkipSpace();
      if (!AtEnd()) Fail("text after the end of the JSON value");
    }
    result.error = error_;
    result.error_position = error_position_;
    return result;
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  // Needs AtEnd to be false; it does no check of its own.
  char Peek() const { return text_[at_]; }

  // Keeps line and column in step with the offset. Columns count characters: a UTF-8 continuation
  // byte (10xxxxxx) adds nothing, so the two bytes of "я" move the column by one. Stops at the end
  // of the text.
  void Advance(size_t bytes) {
    for (size_t i = 0; i < bytes && at_ < text_.size(); ++i, ++at_) {
      const auto byte = static_cast<uint8_t>(text_[at_]);
      if (byte == '\n') {
        ++position_.line;
        position_.column = 1;
      } else if ((byte & 0xC0) != 0x80) {
        ++position_.column;
      }
    }
  }

  // Keeps only the first error, and returns false so that callers can return it directly. It
  // blames the current position; a caller that means an earlier place sets position_ back first.
  bool Fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
      error_position_ = position_;
    }
    return false;
  }

  // Only printable ASCII is shown as a character; a lone byte of a longer UTF-8 character would
  // make the message itself invalid.
  bool FailUnexpected() {
    if (AtEnd()) return Fail("unexpected end of the file");
    const auto byte = static_cast<uint8_t>(Peek());
    if (byte >= 0x20 && byte < 0x7F) return Fail(std::string("unexpected character '") + Peek() + "'");
    return Fail("unexpected byte 0x" + FormatHex(byte, 2));
  }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) Advance(1);
  }

  // depth is the number of arrays and objects around this value. The value must be newly made:
  // "null" sets no kind and "false" no boolean, so both rely on what a new Value holds.
  bool ReadValue(Value& value, size_t depth) {
    value.position = position_;
    if (AtEnd()) return FailUnexpected();
    switch (Peek()) {
      case '{':
        return ReadObject(value, depth + 1);
      case '[':
        return ReadArray(value, depth + 1);
      case '"':
        value.kind = Kind::kString;
        return ReadString(value.text);
      case 't':
        value.kind = Kind::kBoolean;
        value.boolean = true;
        return ReadLiteral("true");
      case 'f':
        value.kind = Kind::kBoolean;
        return ReadLiteral("false");
      case 'n':
        return ReadLiteral("null");
      default:
        if (Peek() == '-' || IsDigit(Peek())) {
          value.kind = Kind::kNumber;
          return ReadNumber(value.text);
        }
        return FailUnexpected();
    }
  }

  bool ReadLiteral(std::string_view word) {
    // Nothing is consumed on a mismatch, so "nul" is reported at its "n". Letters after a full
    // word, as in "truex", are left for the caller to refuse.
    if (text_.substr(at_, word.size()) != word) return FailUnexpected();
    Advance(word.size());
    return true;
  }

  bool ReadObject(Value& value, size_t depth) {
    // The outermost container has depth 1, so kMaxDepth levels pass and the next one fails. This
    // bounds the recursion, and with it the stack a document can use.
    if (depth > kMaxDepth) return Fail("nested deeper than " + std::to_string(kMaxDepth) + " arrays and objects");
    value.kind = Kind::kObject;
    Advance(1);
    SkipSpace();
    // The empty object is settled here so that the loop can insist on a name. After a comma a "}"
    // is therefore an error, as in {"a":1,}.
    if (!AtEnd() && Peek() == '}') {
      Advance(1);
      return true;
    }
    std::unordered_set<std::string> names;
    while (true) {
      if (AtEnd() || Peek() != '"') return AtEnd() ? FailUnexpected() : Fail("expected a member name in double quotes");
      const Position name_position = position_;
      std::string name;
      if (!ReadString(name)) return false;
      if (!names.insert(name).second) {
        // Points the error at the start of the repeated name instead of past its end; at_ can
        // stay, as the parse ends here.
        position_ = name_position;
        return Fail("duplicate member name " + quote_text::Quoted(name));
      }
      SkipSpace();
      if (AtEnd() || Peek() != ':') return AtEnd() ? FailUnexpected() : Fail("expected ':' after the member name");
      Advance(1);
      SkipSpace();
      Value member;
      if (!ReadValue(member, depth)) return false;
      // Members keep the order of the document. The name can be moved out because the set holds
      // its own copy.
      value.members.emplace_back(std::move(name), std::move(member));
      SkipSpace();
      if (AtEnd()) return FailUnexpected();
      if (Peek() == '}') {
        Advance(1);
        return true;
      }
      if (Peek() != ',') return Fail("expected ',' or '}' after an object member");
      Advance(1);
      SkipSpace();
    }
  }

  bool ReadArray(Value& value, size_t depth) {
    if (depth > kMaxDepth) return Fail("nested deeper than " + std::to_string(kMaxDepth) + " arrays and objects");
    value.kind = Kind::kArray;
    Advance(1);
    SkipSpace();
    // As with objects, only a "]" right after the "[" makes an empty array; in [1,] the "]"
    // reaches ReadValue and is refused.
    if (!AtEnd() && Peek() == ']') {
      Advance(1);
      return true;
    }
    while (true) {
      Value element;
      if (!ReadValue(element, depth)) return false;
      value.elements.push_back(std::move(element));
      SkipSpace();
      if (AtEnd()) return FailUnexpected();
      if (Peek() == ']') {
        Advance(1);
        return true;
      }
      if (Peek() != ',') return Fail("expected ',' or ']' after an array element");
      Advance(1);
      SkipSpace();
    }
  }

  // Four hex digits after "\u" at the current position, or -1.
  long ReadHex4() {
    // at_ never passes the end, so the subtraction cannot wrap around.
    if (text_.size() - at_ < 4) return -1;
    long value = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int digit = HexDigitValue(text_[at_ + i]);
      // All four digits are checked before any is consumed, so a failure leaves the position
      // alone.
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    Advance(4);
    return value;
  }

  // Decodes one escape, from its backslash, and appends to out only on success. Errors about the
  // escape's form point at the backslash, hence the saved position.
  bool ReadEscape(std::string& out) {
    const Position escape_position = position_;
    Advance(1);  // the backslash
    if (AtEnd()) return FailUnexpected();
    const char c = Peek();
    Advance(1);
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default:
        position_ = escape_position;
        if (static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x7F) {
          return Fail(std::string("invalid escape \"\\") + c + "\" in a string");
        }
        return Fail("invalid escape in a string");
    }
    const long unit = ReadHex4();
    if (unit < 0) {
      position_ = escape_position;
      return Fail("\"\\u\" needs four hexadecimal digits");
    }
    char32_t code = static_cast<char32_t>(unit);
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate counts only together with the low one after it.
      long low = -1;
      if (text_.substr(at_, 2) == "\\u") {
        const size_t saved_at = at_;
        const Position saved_position = position_;
        Advance(2);
        low = ReadHex4();
        // Also catches the -1 of ReadHex4. Offset and position go back together, or later errors
        // would name the wrong place.
        if (low < 0xDC00 || low > 0xDFFF) {
          at_ = saved_at;
          position_ = saved_position;
          low = -1;
        }
      }
      if (low < 0) {
        position_ = escape_position;
        return Fail("a lone surrogate \\u" + FormatHex(code, 4) + " in a string");
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      position_ = escape_position;
      return Fail("a lone surrogate \\u" + FormatHex(code, 4) + " in a string");
    }
    unicode::AppendUtf8(out, code);
    return true;
  }

  // Appends the decoded text to out up to the closing quote. Plain bytes, escapes and longer UTF-8
  // characters each take their own branch, so out receives only whole characters.
  bool ReadString(std::string& out) {
    Advance(1);  // the opening quote
    while (true) {
      if (AtEnd()) return Fail("the file ends inside a string");
      const auto byte = static_cast<uint8_t>(Peek());
      if (byte == '"') {
        Advance(1);
        return true;
      }
      if (byte == '\\') {
        if (!ReadEscape(out)) return false;
      } else if (byte < 0x20) {
        return Fail("a control character (U+" + FormatHex(byte, 4) + ") in a string; write it as an escape");
      } else if (byte < 0x80) {
        out += static_cast<char>(byte);
        Advance(1);
      } else {
        // The sequence is checked and copied whole; a length of 0 means it is not valid UTF-8.
        const size_t length = unicode::ReadUtf8(text_, at_).length;
        if (length == 0) return Fail("invalid UTF-8 (byte 0x" + FormatHex(byte, 2) + "); save the file as UTF-8");
        out.append(text_.substr(at_, length));
        Advance(length);
      }
    }
  }

  // Checks the form only and copies the text, so no precision is lost and 1e999 passes; range is
  // left to whoever converts it. It stops at the first character that cannot continue the number:
  // in "12a" the caller meets the "a".
  bool ReadNumber(std::string& out) {
    const size_t start = at_;
    if (Peek() == '-') Advance(1);
    if (AtEnd() || !IsDigit(Peek())) return Fail("a number needs a digit after '-'");
    if (Peek() == '0') {
      // A first 0 must stand alone before any point or exponent: "0", "-0" and "0.5" pass, "01"
      // does not.
      Advance(1);
      if (!AtEnd() && IsDigit(Peek())) return Fail("a number cannot have a leading zero");
    } else {
      while (!AtEnd() && IsDigit(Peek())) Advance(1);
    }
    if (!AtEnd() && Peek() == '.') {
      Advance(1);
      if (AtEnd() || !IsDigit(Peek())) return Fail("a number needs a digit after its decimal point");
      while (!AtEnd() && IsDigit(Peek())) Advance(1);
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      Advance(1);
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) Advance(1);
      if (AtEnd() || !IsDigit(Peek())) return Fail("a number needs a digit in its exponent");
      while (!AtEnd() && IsDigit(Peek())) Advance(1);
    }
    out.assign(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  Position position_;
  // Empty means no error so far; Fail relies on this to keep the first one.
  std::string error_;
  Position error_position_;
};

}  // namespace

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Searches in document order for an exact match and gives null when there is none. The pointer
// leads into this value's members, so changing or destroying them invalidates it.
const Value* Value::Find(std::string_view name) const {
  for (const auto& member : members) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

ParseResult ParseJson(std::string_view document) { return Parser(document).Run(); }

// The words carry their article so that they fit into a sentence of a message.
const char* DescribeKind(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBoolean: return "a boolean";
    case Kind::kNumber: return "a number";
    case Kind::kString: return "a string";
    case Kind::kArray: return "an array";
    case Kind::kObject: return "an object";
  }
  // Reached only by a number cast to Kind that names none of its values.
  return "a value";
}

}  // namespace json
