/*
 * Checks how the body of a posted request is taken apart into an id, a compact receipt JSON and a
 * checked receipt, and how a refusal is told. The one-argument ReadPost supplies fixed settings,
 * so a case need only vary the body; cases about the settings themselves call serve::ReadPost. A
 * refused body sets an error, and its malformed flag tells a body that is no request from a
 * request whose receipt is refused. The last two tests cover the id's character rule and the JSON
 * string escaping on their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_writer.h"
#include "api/post_request.h"

namespace serve {
namespace {

// These are members without the enclosing braces, so that a case can put an id before them or
// leave it out.
constexpr const char* kReceipt =
    R"("kind": "regular", "payments": {"P": "3"}, "items": [{"text": "Tea", "tax_group": "B", "price": "1.50", "quantity": "2"}])";

std::string Body(const std::string& id_member) { return "{" + id_member + ", " + kReceipt + "}"; }

// Inside this unnamed namespace the plain name finds this wrapper, while the qualified
// serve::ReadPost finds the function under test; dropping the qualifier here would not reach it.
PostReading ReadPost(std::string_view body) { return serve::ReadPost(body, {"4826", "the service", ','}); }

TEST(ReadPost, TakesTheIdAndTheReceiptApart) {
  const PostReading reading = ReadPost(Body(R"("id": "sale-1.A_b")"));
  EXPECT_EQ(reading.error, "");
  EXPECT_EQ(reading.id, "sale-1.A_b");
  // The id is gone and so is the white space after colons and commas, while the members keep the
  // order they came in.
  EXPECT_EQ(reading.receipt_json,
            R"({"kind":"regular","payments":{"P":"3"},"items":[{"text":"Tea","tax_group":"B","price":"1.50","quantity":"2"}]})");
  ASSERT_NE(reading.receipt, nullptr);
  // An index, not a count: the one item sent is item 0.
  EXPECT_EQ(reading.receipt->checked().request().LastItem, 0);
  EXPECT_FALSE(reading.port_given);
}

TEST(ReadPost, ChecksTheReceiptWithTheSettingsItIsGiven) {
  // The receipt goes on with the settings it passed with.
  const PostReading passed = ReadPost(Body(R"("id": "a")"));
  ASSERT_NE(passed.receipt, nullptr);
  EXPECT_EQ(passed.receipt->checked().settings().DecimalSeparator, ',');
  EXPECT_EQ(passed.receipt->checked().settings().OperatorPassword, "4826");
  // A receipt the settings refuse is refused when it is read, not a
  // malformed request.
  const PostReading refused = serve::ReadPost(Body(R"("id": "a")"), {"482", "the service", '.'});
  EXPECT_EQ(refused.receipt, nullptr);
  EXPECT_FALSE(refused.malformed);
  EXPECT_EQ(refused.error, "the OperatorPassword setting from the service is not exactly four digits");
  // The library names the item by its index; the answer counts from 1. The
  // line: "1", the text of 230 bytes, a tab, "B1*1".
  const PostReading long_line = ReadPost(
      R"({"id": "a", "kind": "storno", "items": [{"text": "Tea", "tax_group": "B", "price": "1", "quantity": "1"},)"
      R"({"text": ")" + std::string(230, 'x') + R"(", "tax_group": "B", "price": "1", "quantity": "1"}]})");
  // 1 + 230 + 1 + 4 = 236 bytes. The short first item passes, so the refusal falls on index 1,
  // told as item 2.
  EXPECT_EQ(long_line.error, "item 2: the item line is 236 bytes, more than the printer's 220");
}

TEST(ReadPost, TheSameReceiptInOtherWhiteSpaceReadsTheSame) {
  const PostReading spaced = ReadPost(Body(R"("id": "a")"));
  const PostReading tight = ReadPost(
      R"({"kind":"regular","payments":{"P":"3"},"id":"a","items":[{"text":"Tea","tax_group":"B","price":"1.50","quantity":"2"}]})");
  // The id also stands elsewhere, first in one body and between payments and items in the other,
  // and leaves no trace in either.
  EXPECT_EQ(spaced.receipt_json, tight.receipt_json);
}

TEST(ReadPost, RefusesWhatIsNotARequestOrNotAReceipt) {
  const struct {
    const char* name;
    std::string body;
    bool malformed;
    // An empty text means that only the presence of some message is checked, as for the id of 65
    // characters.
    std::string error;
  } cases[] = {
      {"not JSON", "{\"id\": ", true, "the body is not JSON: line 1, column 8: unexpected end of the file"},
      {"not an object", "[1]", true,
       "the body must be a JSON object such as {\"id\": \"sale-1\", \"kind\": ...}, not an array"},
      {"no id", std::string("{") + kReceipt + "}", true,
       "id is missing: the client's key for this sale, e.g. \"id\": \"sale-1\""},
      {"id a number", Body(R"("id": 7)"), true, "id must be a string, not a number"},
      {"id empty", Body(R"("id": "")"), true, "id \"\" must be 1 to 64 characters of A-Z a-z 0-9 . _ -"},
      {"id with a slash", Body(R"("id": "a/b")"), true,
       "id \"a/b\" must be 1 to 64 characters of A-Z a-z 0-9 . _ -"},
      {"id too long", Body("\"id\": \"" + std::string(65, 'x') + "\""), true, ""},
      {"invalid receipt", R"({"id": "a", "kind": "sale", "items": []})", false,
       "kind: \"sale\" is neither \"regular\" nor \"storno\""},
  };
  for (const auto& c : cases) {
    const PostReading reading = ReadPost(c.body);
    EXPECT_EQ(reading.malformed, c.malformed) << c.name;
    EXPECT_FALSE(reading.error.empty()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(reading.error, c.error) << c.name;
    }
  }
}

TEST(IsValidId, LengthAndCharacters) {
  EXPECT_TRUE(IsValidId(std::string(64, 'z')));
  EXPECT_FALSE(IsValidId(std::string(65, 'z')));
  for (const char* id : {"a b", "a\"", "ä", "a\n", "a%2F"}) EXPECT_FALSE(IsValidId(id)) << id;
}

TEST(JsonString, KeepsEveryRecordOnOneLine) {
  EXPECT_EQ(json::JsonString("a\"b\\c\n\r\t\x01\x7f"), R"("a\"b\\c\n\r\t\u0001\u007F")");
  // U+2028 and U+2029 are line separators to some readers, so they are escaped although they are
  // not ASCII control characters; other text beyond ASCII passes unchanged.
  EXPECT_EQ(json::JsonString("x\xE2\x80\xA8y\xE2\x80\xA9z"), R"("x\u2028y\u2029z")");
  EXPECT_EQ(json::JsonString("Чај"), "\"Чај\"");
}

}  // namespace
}  // namespace serve
