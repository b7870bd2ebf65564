#include "json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

// Each text in both forms of escapes, written out by hand: the service's
// answers and journal lines, and the simulator's logs, whose bytes differ
// only in the case of the digits and in the line separators.
TEST(JsonString, EscapesEachCharacterInBothForms) {
  struct Case {
    const char* name;
    std::string text;
    const char* service;
    const char* simulator;
  };
  const Case cases[] = {
      {"plain", "Tea", R"("Tea")", R"("Tea")"},
      {"empty", "", R"("")", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"tab and line ends", "\t\n\r", R"("\t\n\r")", R"("\t\n\r")"},
      {"NUL", std::string(1, '\0'), R"("\u0000")", R"("\u0000")"},
      {"control bytes with letters", "\x01\x0b\x1b\x1f", R"("\u0001\u000B\u001B\u001F")",
       R"("\u0001\u000b\u001b\u001f")"},
      {"DEL", "\x7f", R"("\u007F")", R"("\u007f")"},
      {"slash and space as they are", "/ ~", R"("/ ~")", R"("/ ~")"},
      {"line separators", "x\xE2\x80\xA8y\xE2\x80\xA9z", R"("x\u2028y\u2029z")", "\"x\xE2\x80\xA8y\xE2\x80\xA9z\""},
      {"other characters after E2 80", "\xE2\x80\x94", "\"\xE2\x80\x94\"", "\"\xE2\x80\x94\""},
      {"a cut separator at the end", "\xE2\x80", "\"\xE2\x80\"", "\"\xE2\x80\""},
      {"Cyrillic as it stands", "\xD0\xA7\xD0\xB0\xD1\x98", "\"\xD0\xA7\xD0\xB0\xD1\x98\"",
       "\"\xD0\xA7\xD0\xB0\xD1\x98\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.service) << c.name;
    EXPECT_EQ(JsonString(c.text, JsonEscapes::kService), c.service) << c.name;
    EXPECT_EQ(JsonString(c.text, JsonEscapes::kSimulator), c.simulator) << c.name;
  }
}

TEST(JsonObject, EscapesNamesAndTextsInItsForm) {
  EXPECT_EQ(JsonObject().Done(), "{}");
  EXPECT_EQ(JsonObject().String("a\x1b", "\x1b").Number("n", -7).Boolean("b", false).Raw("r", "[1]").Done(),
            R"({"a\u001B":"\u001B","n":-7,"b":false,"r":[1]})");
  EXPECT_EQ(JsonObject(JsonEscapes::kSimulator).String("a\x1b", "\x1b").Boolean("b", true).Done(),
            R"({"a\u001b":"\u001b","b":true})");
}

TEST(JsonArray, SeparatesElementsAndEscapesTextsInItsForm) {
  EXPECT_EQ(JsonArray().Done(), "[]");
  EXPECT_EQ(JsonArray().Number(45).Done(), "[45]");
  EXPECT_EQ(JsonArray().Number(-7).String("a\x1b").Raw(R"({"b":[]})").Raw("null").Done(),
            R"([-7,"a\u001B",{"b":[]},null])");
  EXPECT_EQ(JsonArray(JsonEscapes::kSimulator).String("\x1b").String("").Done(), R"(["\u001b",""])");
}

}  // namespace
}  // namespace json
