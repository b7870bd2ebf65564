/*
 * Checks how a value is made fit to show in a message: control characters and bytes that are not
 * UTF-8 become visible escapes, and a long value is cut and ends in an ellipsis. A table covers
 * the quoted form, and a plain test covers the form without quotes and the option that turns the
 * cut off.
 */
#include "quote_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace quote_text {
namespace {

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The UTF-8 form of U+2026, a single character of three bytes.
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string k59 = Repeated("a", 59);
const std::string k60 = Repeated("a", 60);

struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }

class QuotedTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedTest, ShowsTheValueSafely) { EXPECT_EQ(Quoted(GetParam().text), GetParam().quoted); }

// The limit of 60 counts characters of the value, not bytes or output: 60 Cyrillic letters (120
// bytes) stay whole, and 61 escape characters give 60 four-character escapes and the ellipsis.
// Literals are split after some \x escapes because a following "2" or "b" would be read as another
// hex digit. The row with a zero byte passes its length, 6, since the text would otherwise end at
// that byte.
INSTANTIATE_TEST_SUITE_P(
    Values, QuotedTest,
    ::testing::Values(
        QuoteCase{"Plain", "Tea", "\"Tea\""},
        QuoteCase{"Empty", "", "\"\""},
        QuoteCase{"Escape", "\x1B[2J12.50", "\"\\x1B[2J12.50\""},
        QuoteCase{"ZeroTabAndLineFeed", std::string("a\0b\tc\n", 6), "\"a\\x00b\\x09c\\x0A\""},
        QuoteCase{"Delete", "a\x7F", "\"a\\x7F\""},
        QuoteCase{"C1Control", "a\xC2\x9B" "2J", "\"a\\u009B2J\""},
        QuoteCase{"ByteThatIsNotUtf8", "caf\xE9", "\"caf\\xE9\""},
        QuoteCase{"CyrillicKept", "Чај", "\"Чај\""},
        QuoteCase{"BackslashKept", "C:\\POS\\r.json", "\"C:\\POS\\r.json\""},
        QuoteCase{"SixtyCharactersWhole", k60, "\"" + k60 + "\""},
        QuoteCase{"SixtyOneCut", k60 + "b", "\"" + k60 + kEllipsis + "\""},
        QuoteCase{"SixtyCyrillicCharactersWhole", Repeated("Я", 60), "\"" + Repeated("Я", 60) + "\""},
        QuoteCase{"TwoByteCharacterAtTheCutKeptWhole", k59 + "ЯЯ", "\"" + k59 + "Я" + kEllipsis + "\""},
        QuoteCase{"FourByteCharacterAtTheCutKeptWhole", k59 + "\xF0\x9F\x98\x80" "b",
                  "\"" + k59 + "\xF0\x9F\x98\x80" + kEllipsis + "\""},
        QuoteCase{"EscapesCountAsOneCharacter", Repeated("\x1B", 61),
                  "\"" + Repeated("\\x1B", 60) + kEllipsis + "\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& row) { return std::string(row.param.name); });

TEST(SafeTextTest, HasNoQuotesAndShowsTheWholeValueWhenAsked) {
  EXPECT_EQ(SafeText("a\x1B"), "a\\x1B");
  const std::string long_text = Repeated("a", 200);
  EXPECT_EQ(SafeText(long_text, kWholeText), long_text);
}

}  // namespace
}  // namespace quote_text
