/*
 * Turns a POST body into an id, a canonical text of the remaining members and a checked receipt.
 * ReadPost stops at the first fault of the request itself and marks it malformed; a fault in the
 * receipt comes back as an error with the id and the canonical text still filled in.
 */
#include "api/post_request.h"

#include <utility>

#include "json.h"
#include "json_writer.h"
#include "quote_text.h"

namespace serve {

bool IsValidId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string IdRule() { return "1 to " + std::to_string(kMaxIdLength) + " characters of A-Z a-z 0-9 . _ -"; }

PostReading ReadPost(std::string_view body, const receipt::ReceiptSettings& settings) {
  PostReading reading;
  // Moves `reading` out, so each call must be returned at once and `reading` not used afterwards.
  const auto malformed = [&reading](std::string why) {
    reading.error = std::move(why);
    reading.malformed = true;
    return std::move(reading);
  };
  json::ParseResult parsed = json::ParseJson(body);
  if (!parsed.error.empty()) {
    return malformed("the body is not JSON: line " + std::to_string(parsed.error_position.line) + ", column " +
                     std::to_string(parsed.error_position.column) + ": " + parsed.error);
  }
  json::Value& root = parsed.value;
  if (root.kind != json::Kind::kObject) {
    return malformed(std::string("the body must be a JSON object such as {\"id\": \"sale-1\", \"kind\": ...}, not ") +
                     json::DescribeKind(root.kind));
  }
  const json::Value* id = root.Find("id");
  if (id == nullptr) return malformed("id is missing: the client's key for this sale, e.g. \"id\": \"sale-1\"");
  if (id->kind != json::Kind::kString) {
    return malformed(std::string("id must be a string, not ") + json::DescribeKind(id->kind));
  }
  if (!IsValidId(id->text)) {
    return malformed("id " + quote_text::Quoted(id->text) + " must be " + IdRule());
  }
  reading.id = id->text;
  // Looked up before the loop below, which moves the members out of `root` and leaves their names
  // unreliable.
  reading.port_given = root.Find("port") != nullptr;
  json::Value rest;
  rest.kind = json::Kind::kObject;
  for (auto& member : root.members) {
    // The id stays out, so the same receipt sent under two ids gives the same receipt_json.
    if (member.first != "id") rest.members.push_back(std::move(member));
  }
  reading.receipt_json = json::CanonicalJson(rest);
  // Read from the body as parsed: the canonical text holds the same values.
  receipt_document::CheckedReading receipt = receipt_document::ReadCheckedReceipt(rest, settings);
  reading.receipt = std::move(receipt.document);
  // `malformed` stays false here: the request was readable, and only its receipt was refused.
  reading.error = std::move(receipt.error);
  return reading;
}

}  // namespace serve
