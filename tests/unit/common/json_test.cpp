/*
 * Tests the JSON parser with documents it must accept, documents it must refuse, and one valid
 * document cut after each byte. An accepted value is turned back into a canonical text, so a whole
 * tree is compared as one string. A refused document is judged by its message and by the line and
 * column of the error. The nesting limit is tested from both sides, with a document exactly at it
 * and one that is one level deeper.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hex_text.h"

namespace json {
namespace {

// A canonical text of a value: no white space, members in document order,
// strings with only '"', '\' and control characters escaped.
std::string Render(const Value& value) {
  // Arrays and objects call this function again for their children, so the recursion goes as deep
  // as the value is nested. The switch has no default, which lets a compiler warn when a new kind
  // is added without a case here.
  switch (value.kind) {
    case Kind::kNull: return "null";
    case Kind::kBoolean: return value.boolean ? "true" : "false";
    // The number is printed from its stored text, not from a converted value, so a row such as
    // 12.50 or 1e5 fails if the parser changes the spelling.
    case Kind::kNumber: return value.text;
    case Kind::kString: {
      std::string out = "\"";
      for (char c : value.text) {
        if (c == '"' || c == '\\') {
          out += '\\';
          // Where char is signed, the bytes of a UTF-8 letter are negative and would count as
          // control characters. As unsigned char, 0xD0 is 208 and goes out unchanged.
          out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u" + hex_text::FormatHex(static_cast<unsigned char>(c), 4);
        } else {
          out += c;
        }
      }
      return out + "\"";
    }
    case Kind::kArray: {
      std::string out = "[";
      // The comma goes before each element except the first, so an empty array gives "[]" and no
      // comma is left at the end.
      for (size_t i = 0; i < value.elements.size(); ++i) out += (i ? "," : "") + Render(value.elements[i]);
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      for (size_t i = 0; i < value.members.size(); ++i) {
        // The name is wrapped in a string value so that it gets the same quotes and escapes as any
        // other string.
        Value name;
        name.kind = Kind::kString;
        name.text = value.members[i].first;
        out += (i ? "," : "") + Render(name) + ":" + Render(value.members[i].second);
      }
      return out + "}";
    }
  }
  // Reached only when kind holds none of the listed values; "?" is not valid JSON and so cannot
  // match an expected text.
  return "?";
}

// Nested(3) gives "[[[]]]": depth counts every array, including the empty innermost one.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ValidCase {
  const char* name;
  std::string document;
  std::string rendered;
};

void PrintTo(const ValidCase& c, std::ostream* out) { *out << c.name; }

class ValidDocumentTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidDocumentTest, ReadsTheValue) {
  const ParseResult result = ParseJson(GetParam().document);
  // ASSERT ends the test here on a refusal, so the value of a failed parse is not rendered and the
  // parser's message is what the report shows.
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(Render(result.value), GetParam().rendered);
}

// In the raw literals the backslashes reach the parser as they stand. The surrogate pair row joins
// D83D and DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, the emoji expected. In the short
// escapes "\/" comes back as a bare slash, since Render escapes only what it must.
INSTANTIATE_TEST_SUITE_P(
    Documents, ValidDocumentTest,
    ::testing::Values(
        ValidCase{"EmptyObject", "{}", "{}"},
        ValidCase{"EveryKindWithAllWhiteSpace", " \t\r\n{ \"a\" :\t[ true ,false,null , \"x\" , {} ,[ ] ] }\n",
                  "{\"a\":[true,false,null,\"x\",{},[]]}"},
        ValidCase{"NumbersKeptAsWritten", "[0, -0, 12.50, 1e5, -1.5E-3, 2E+10]", "[0,-0,12.50,1e5,-1.5E-3,2E+10]"},
        ValidCase{"MemberOrderKept", "{\"b\": 1, \"a\": 2}", "{\"b\":1,\"a\":2}"},
        ValidCase{"ShortEscapes", R"(["\"\\\/\b\f\n\r\t"])", "[\"\\\"\\\\/\\u0008\\u000C\\u000A\\u000D\\u0009\"]"},
        ValidCase{"UnicodeEscapes", R"(["\u0427\u0430\u0458 \u20ac\u0041"])", "[\"Чај €A\"]"},
        ValidCase{"SurrogatePair", R"(["\uD83D\uDE00"])", "[\"😀\"]"},
        ValidCase{"EscapedZero", R"(["a\u0000b"])", "[\"a\\u0000b\"]"},
        ValidCase{"RawUtf8", "[\"Чај 中 😀\"]", "[\"Чај 中 😀\"]"},
        ValidCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF{\"a\": 1}", "{\"a\":1}"},
        ValidCase{"ScalarDocument", " \"x\" ", "\"x\""},
        ValidCase{"DeepestNesting", Nested(kMaxDepth), Nested(kMaxDepth)}),
    [](const ::testing::TestParamInfo<ValidCase>& row) { return std::string(row.param.name); });

// Line and column count from 1, and the column counts characters. A byte order mark takes up no
// column: a document of nothing else is refused at 1, 1.
struct InvalidCase {
  const char* name;
  std::string document;
  std::string error;
  size_t line;
  size_t column;
};

void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }

class InvalidDocumentTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidDocumentTest, RefusesWithTheReasonAndPlace) {
  const InvalidCase& c = GetParam();
  const ParseResult result = ParseJson(c.document);
  // These are EXPECT checks, so a wrong message does not hide a wrong place; one run shows both.
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.error_position.line, c.line);
  EXPECT_EQ(result.error_position.column, c.column);
}

// The place depends on the kind of error. A bad literal, escape or surrogate is reported at its
// first character, so "[tru]" gives column 2; a missing digit is reported where it should stand,
// so "[1e+]" gives column 5. A duplicate name points at the opening quote of the second one. In
// ["Чај", x] the x is the ninth character but the twelfth byte, and column 9 is expected. The
// depth message has 64 written out, while its document and column follow kMaxDepth.
INSTANTIATE_TEST_SUITE_P(
    Documents, InvalidDocumentTest,
    ::testing::Values(
        InvalidCase{"Empty", "", "the file holds no JSON value", 1, 1},
        InvalidCase{"OnlyWhiteSpace", " \n ", "the file holds no JSON value", 2, 2},
        InvalidCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", "the file holds no JSON value", 1, 1},
        InvalidCase{"TrailingCommaInObject", "{\"a\":1,}", "expected a member name in double quotes", 1, 8},
        InvalidCase{"TrailingCommaInArray", "[1,]", "unexpected character ']'", 1, 4},
        InvalidCase{"SingleQuotes", "{'a':1}", "expected a member name in double quotes", 1, 2},
        InvalidCase{"NoColon", "{\"a\" 1}", "expected ':' after the member name", 1, 6},
        InvalidCase{"NoCommaBetweenMembers", "{\"a\":1 \"b\":2}", "expected ',' or '}' after an object member", 1, 8},
        InvalidCase{"NoCommaBetweenElements", "[1 2]", "expected ',' or ']' after an array element", 1, 4},
        InvalidCase{"UnclosedObject", "{\"a\":1", "unexpected end of the file", 1, 7},
        InvalidCase{"DuplicateName", "{\"a\":1,\"a\":2}", "duplicate member name \"a\"", 1, 8},
        InvalidCase{"LeadingZero", "[01]", "a number cannot have a leading zero", 1, 3},
        InvalidCase{"MinusAlone", "[-]", "a number needs a digit after '-'", 1, 3},
        InvalidCase{"NoDigitAfterPoint", "[1.]", "a number needs a digit after its decimal point", 1, 4},
        InvalidCase{"NoDigitInExponent", "[1e+]", "a number needs a digit in its exponent", 1, 5},
        InvalidCase{"PlusSign", "[+1]", "unexpected character '+'", 1, 2},
        InvalidCase{"PointFirst", "[.5]", "unexpected character '.'", 1, 2},
        InvalidCase{"NotANumber", "[NaN]", "unexpected character 'N'", 1, 2},
        InvalidCase{"CutLiteral", "[tru]", "unexpected character 't'", 1, 2},
        InvalidCase{"Comment", "// a receipt\n{}", "unexpected character '/'", 1, 1},
        InvalidCase{"UnclosedString", "[\"abc", "the file ends inside a string", 1, 6},
        InvalidCase{"UnknownEscape", R"(["a\qb"])", "invalid escape \"\\q\" in a string", 1, 4},
        InvalidCase{"ShortUnicodeEscape", R"(["\u12G4"])", "\"\\u\" needs four hexadecimal digits", 1, 3},
        InvalidCase{"LoneHighSurrogate", R"(["\uD800"])", "a lone surrogate \\uD800 in a string", 1, 3},
        InvalidCase{"HighSurrogateThenLetter", R"(["\uD800\u0041"])", "a lone surrogate \\uD800 in a string", 1, 3},
        InvalidCase{"LoneLowSurrogate", R"(["x\uDC00"])", "a lone surrogate \\uDC00 in a string", 1, 4},
        InvalidCase{"RawLineFeedInString", "[\"a\nb\"]",
                    "a control character (U+000A) in a string; write it as an escape", 1, 4},
        InvalidCase{"InvalidUtf8", "[\"\xC3(\"]", "invalid UTF-8 (byte 0xC3); save the file as UTF-8", 1, 3},
        InvalidCase{"OverlongUtf8", "[\"\xC0\xAF\"]", "invalid UTF-8 (byte 0xC0); save the file as UTF-8", 1, 3},
        InvalidCase{"EncodedSurrogate", "[\"\xED\xA0\x80\"]", "invalid UTF-8 (byte 0xED); save the file as UTF-8",
                    1, 3},
        InvalidCase{"AboveLastCodePoint", "[\"\xF4\x90\x80\x80\"]", "invalid UTF-8 (byte 0xF4); save the file as UTF-8",
                    1, 3},
        InvalidCase{"Utf8CutByTheEnd", "[\"\xE2\x82", "invalid UTF-8 (byte 0xE2); save the file as UTF-8", 1, 3},
        InvalidCase{"Windows1251Bytes", "[\"\xD7\xE0\xBC\"]", "invalid UTF-8 (byte 0xD7); save the file as UTF-8",
                    1, 3},
        InvalidCase{"LetterOutsideString", "[1, \xC3\xA4]", "unexpected byte 0xC3", 1, 5},
        InvalidCase{"SecondValue", "{} {}", "text after the end of the JSON value", 1, 4},
        InvalidCase{"TooDeep", Nested(kMaxDepth + 1), "nested deeper than 64 arrays and objects", 1,
                    kMaxDepth + 1},
        InvalidCase{"PlaceCountsLinesAndCharacters", "{\n  \"Чај\": [1,\n  x]}", "unexpected character 'x'", 3, 3},
        InvalidCase{"ColumnCountsCharactersNotBytes", "[\"Чај\", x]", "unexpected character 'x'", 1, 9}),
    [](const ::testing::TestParamInfo<InvalidCase>& row) { return std::string(row.param.name); });

// Cut anywhere, a document is refused at a place within the cut text (and,
// under the address sanitizer, without a read past its end).
TEST(TruncatedDocumentTest, EveryCutIsRefusedWithinTheText) {
  const std::string document =
      R"({"t":0.25,"dir":"in","hex":"01","x":[true,false,null,-1.5e3,"\u00e9\ud83d\ude00 Чај",{"y":{}}]})";
  const ParseResult whole = ParseJson(document);
  // The whole document must parse, or the refusals below would prove nothing about the cuts; the
  // ASSERT also keeps the lookup in the next line from running on a failed parse.
  ASSERT_EQ(whole.error, "");
  // Element 4 is the string after true, false, null and -1.5e3. It mixes a simple escape, a
  // surrogate pair and raw Cyrillic, so the cuts below also fall inside each of these.
  EXPECT_EQ(whole.value.Find("x")->elements[4].text, "é😀 Чај");
  // The last byte is the brace that closes the outer object, so every shorter prefix is
  // incomplete. The cuts go by bytes, from the empty text on, and some split a Cyrillic letter in
  // two.
  for (size_t n = 0; n < document.size(); ++n) {
    const ParseResult cut = ParseJson(document.substr(0, n));
    SCOPED_TRACE("cut after " + std::to_string(n) + " bytes: " + document.substr(0, n));
    EXPECT_NE(cut.error, "");
    EXPECT_EQ(cut.error_position.line, 1u);
    EXPECT_LE(cut.error_position.column, n + 1);
  }
}

}  // namespace
}  // namespace json
