/*
 * Checks the one-line JSON objects that JsonLine builds by chained calls: how texts are escaped,
 * and how absent optional values are written as null instead of being left out.
 */
#include "json_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sim {
namespace {

TEST(JsonLine, TextsAreEscapedAsTheJsonLogHasThem) {
  struct Case {
    const char* name;
    // A std::string and not a C string, because the NUL case holds a byte that would end a C
    // string.
    std::string text;
    const char* line;
  };
  const Case cases[] = {
      {"plain", "Tea", R"({"k":"Tea"})"},
      {"quote and backslash", "a\"b\\c", R"({"k":"a\"b\\c"})"},
      {"tab and line ends", "\t\n\r", R"({"k":"\t\n\r"})"},
      {"control byte in lower case", std::string("\x01\x1b", 2), R"({"k":"\u0001\u001b"})"},
      {"DEL", "\x7f", R"({"k":"\u007f"})"},
      {"NUL", std::string(1, '\0'), R"({"k":"\u0000"})"},
      {"UTF-8 as it stands", "\xd0\xa7", "{\"k\":\"\xd0\xa7\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonLine().Text("k", c.text).Finish(), c.line) << c.name;
  }
}

TEST(JsonLine, MembersThatMayBeMissingAreNull) {
  JsonLine inner;
  // inner is passed on without Finish; the expected {"n":1} shows that ObjectOrNull supplies what
  // closes it.
  inner.Integer("n", 1);
  EXPECT_EQ(JsonLine()
                .TextOrNull("a", std::nullopt)
                .TextOrNull("b", std::string("x"))
                .IntegerOrNull("c", std::nullopt)
                .IntegerOrNull("d", -2)
                .ObjectOrNull("e", std::nullopt)
                .ObjectOrNull("f", inner)
                .Finish(),
            R"({"a":null,"b":"x","c":null,"d":-2,"e":null,"f":{"n":1}})");
}

}  // namespace
}  // namespace sim
