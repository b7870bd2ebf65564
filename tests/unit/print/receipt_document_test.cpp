#include "receipt_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace receipt_document {
namespace {

// A storno receipt with one item whose tax_group is `tax_group`, as JSON.
std::string ReceiptWithTaxGroup(const std::string& tax_group) {
  // The value goes in without added quotes, so the row decides its JSON type: 53 arrives as a
  // number, "5" with its own quotes as a string.
  return R"({"kind": "storno", "items": [{"text": "Tea", "tax_group": )" + tax_group +
         R"(, "price": "1.50", "quantity": "2"}]})";
}

// Rows that expect a refusal carry 0 in byte, which the test then doesn't look at.
struct TaxGroupCase {
  const char* name;
  std::string tax_group;  // as the file has it
  std::string error;      // "" for a tax group that is read
  uint8_t byte;           // the byte read
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const TaxGroupCase& c, std::ostream* out) { *out << c.name; }

class TaxGroupTest : public ::testing::TestWithParam<TaxGroupCase> {};

TEST_P(TaxGroupTest, ReadsOrRefusesWithTheReason) {
  const TaxGroupCase& c = GetParam();
  const Reading reading = ReadReceipt(ReceiptWithTaxGroup(c.tax_group));
  EXPECT_EQ(reading.error, c.error);
  if (c.error.empty()) {
    // An ASSERT, because the next line asks for item 0 and must not run on a receipt without
    // items.
    ASSERT_EQ(reading.receipt.ItemCount(), 1u);
    EXPECT_EQ(reading.receipt.TaxGroup(0), c.byte);
  }
}

// A plain pointer, so each row wraps its own literal in std::string first; two char pointers can't
// be joined with +.
constexpr const char* kUseALetter = "; use the tax-group letter, such as \"B\"";

// The tax-group byte stands directly before the price, so with "5" and price 3 the line would hold
// 53*2 where B gives B3*2. Digits and the signs - . , * are therefore refused, while a space or a
// letter passes. Numbers are taken as byte codes: 66 reads as 0x42 just like "B", and 53 is
// refused like "5" but with its own wording. The generator at the end turns row names into test
// names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Values, TaxGroupTest,
    ::testing::Values(
        TaxGroupCase{"ControlByteAsNumber", "17",
                     std::string("item 1 tax_group: 17 is the control byte 0x11, which would cut or garble the item "
                                 "line") + kUseALetter, 0},
        TaxGroupCase{"Digit", "\"5\"",
                     std::string("item 1 tax_group: \"5\" is a digit (0x35), which would run into the price on the "
                                 "item line") + kUseALetter, 0},
        TaxGroupCase{"DigitAsNumber", "53",
                     std::string("item 1 tax_group: 53 is the byte of \"5\", a digit, which would run into the price "
                                 "on the item line") + kUseALetter, 0},
        TaxGroupCase{"Minus", "\"-\"",
                     std::string("item 1 tax_group: \"-\" is a minus sign (0x2D), which would run into the price on "
                                 "the item line") + kUseALetter, 0},
        TaxGroupCase{"FullStop", "\".\"",
                     std::string("item 1 tax_group: \".\" is a full stop (0x2E), which would run into the price on "
                                 "the item line") + kUseALetter, 0},
        TaxGroupCase{"Comma", "\",\"",
                     std::string("item 1 tax_group: \",\" is a comma (0x2C), which would run into the price on the "
                                 "item line") + kUseALetter, 0},
        TaxGroupCase{"Asterisk", "\"*\"",
                     std::string("item 1 tax_group: \"*\" is an asterisk (0x2A), which would run into the price on "
                                 "the item line") + kUseALetter, 0},
        TaxGroupCase{"Space", "\" \"", "", 0x20},
        TaxGroupCase{"Letter", "\"B\"", "", 0x42},
        TaxGroupCase{"CyrillicLetter", "\"Б\"", "", 0xC1},
        TaxGroupCase{"LetterAsNumber", "66", "", 0x42}),
    [](const ::testing::TestParamInfo<TaxGroupCase>& row) { return std::string(row.param.name); });

struct LineLengthCase {
  const char* name;
  std::string items;  // the JSON array
  std::string error;  // "" for a receipt the receipt library accepts
};

void PrintTo(const LineLengthCase& c, std::ostream* out) { *out << c.name; }

class LineLengthTest : public ::testing::TestWithParam<LineLengthCase> {};

TEST_P(LineLengthTest, IsTheReceiptLibrarysVerdict) {
  const LineLengthCase& c = GetParam();
  const Reading reading = ReadReceipt(R"({"kind": "storno", "items": )" + c.items + "}");
  EXPECT_EQ(reading.error, c.error);
}

// One item of `text` and `text2`, tax group B, price 3, quantity 2: its line
// is "1", the text, a tab, text2 and "B3*2", 6 bytes besides the texts.
std::string Item(const std::string& text, const std::string& text2 = "", const std::string& more = "") {
  // Whatever is passed as more lands just before the closing brace, so it must begin with a comma
  // to keep the JSON valid.
  return R"({"text": ")" + text + R"(", "text2": ")" + text2 + R"(", "tax_group": "B", "price": "3", "quantity": "2")" +
         more + "}";
}

// Repeats a whole piece, which std::string's count constructor can't do for a letter of two bytes
// or for an item with its separator.
std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// One text serves every refused row because each of them is built to come to exactly 221 bytes;
// the rows add the item number in front.
const std::string kTooLong = "the item line is 221 bytes, more than the printer's 220";

// Rows sit on both sides of the limit: 214 + 6 = 220 passes and 215 + 6 = 221 is refused. A
// discount of 1.5 adds five bytes, so texts of 100 and 109 give 100 + 109 + 6 + 5 = 220.
INSTANTIATE_TEST_SUITE_P(
    Values, LineLengthTest,
    ::testing::Values(
        LineLengthCase{"Exactly220", "[" + Item(std::string(214, 't')) + "]", ""},
        LineLengthCase{"Exactly221", "[" + Item(std::string(215, 't')) + "]", "item 1: " + kTooLong},
        // The library counts from 0; the message counts as the tool does.
        LineLengthCase{"SecondItem221", "[" + Item("Tea") + ", " + Item(std::string(215, 't')) + "]",
                       "item 2: " + kTooLong},
        LineLengthCase{"TenthItem221",
                       "[" + Repeated(Item("Tea") + ", ", 9) + Item(std::string(215, 't')) + "]",
                       "item 10: " + kTooLong},
        // 1 + 100 + tab + 110 + "B3*2" + ",-" + "1.5": the discount is on the line.
        LineLengthCase{"TextsAndDiscount221",
                       "[" + Item(std::string(100, 't'), std::string(110, 'u'), R"(, "discount": "1.5")") + "]",
                       "item 1: " + kTooLong},
        LineLengthCase{"TextsAndDiscount220",
                       "[" + Item(std::string(100, 't'), std::string(109, 'u'), R"(, "discount": "1.5")") + "]", ""},
        // Each of these letters is two bytes of UTF-8 and one on the line.
        LineLengthCase{"Cyrillic220", "[" + Item(Repeated("\xD0\xAF", 214)) + "]", ""},
        LineLengthCase{"Cyrillic221", "[" + Item(Repeated("\xD0\xAF", 215)) + "]", "item 1: " + kTooLong}),
    [](const ::testing::TestParamInfo<LineLengthCase>& row) { return std::string(row.param.name); });

// The request points at the receipt's own texts as they lie now, however
// many items were added (a growing vector moves its short strings) and
// however often it is asked for; a copy's at the copy's.
TEST(ReceiptRequest, PointsAtTheTextsWhereTheyLie) {
  const auto points_at_its_texts = [](const Receipt& receipt) {
    const receipt::ReceiptRequest request = receipt.Request();
    EXPECT_EQ(request.LastItem, static_cast<int32_t>(receipt.ItemCount()) - 1);
    for (std::size_t k = 0; k < receipt.ItemCount(); ++k) {
      EXPECT_EQ(request.items.ItemText[k], receipt.ItemText(k).c_str()) << "item " << k;
      EXPECT_EQ(request.items.ItemText2[k], receipt.ItemText2(k).c_str()) << "item " << k;
    }
  };
  Receipt copy;
  {
    Receipt receipt;
    for (int k = 0; k < 40; ++k) {
      receipt.AddItem("t" + std::to_string(k), k % 3 == 0 ? std::string(40, 'u') : "", 'B', 30000, 10000, 0);
      points_at_its_texts(receipt);
    }
    const receipt::ReceiptRequest first = receipt.Request();
    const receipt::ReceiptRequest again = receipt.Request();
    EXPECT_EQ(first.items.ItemText, again.items.ItemText);
    EXPECT_STREQ(first.items.ItemText[39], "t39");
    copy = receipt;
    EXPECT_NE(copy.Request().items.ItemText[0], first.items.ItemText[0]);
  }
  points_at_its_texts(copy);
  EXPECT_STREQ(copy.Request().items.ItemText2[39], std::string(40, 'u').c_str());
  const Receipt moved = std::move(copy);
  points_at_its_texts(moved);
}

}  // namespace
}  // namespace receipt_document
