// Fuzzes the tools' JSON reader and, on top of it, kelvora-print's receipt
// file reader, with the document in an allocation of exactly its bytes so
// that a read past them is caught. What the reader accepts is JSON as its
// grammar says (UTF-8 strings, numbers as written, distinct member names,
// bounded nesting), and what the simulator's JSON log writes of it reads back
// the same. A refusal says where, in a message without control characters;
// so does a refused receipt, and an accepted one can go to the printer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json.h"
#include "json_line.h"
#include "receipt_commands.h"
#include "dry_run.h"
#include "receipt_document.h"

namespace {

// UTF-8 as the standard defines it: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t more = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // Leads 0xC0 and 0xC1 fall through to the refusal below: they could only start an overlong
      // form of a one-byte character. With 0xC2 as the lowest lead a two-byte code is at least
      // 0x80, so the range check further down has no case for it.
      more = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    // The character needs `more` + 1 bytes from `i` on. Since `i` is below the size here, the
    // subtraction cannot wrap, and the loop below stays inside the text.
    if (text.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // E0 80 80 decodes to 0 and is refused as overlong; F4 90 80 80 decodes to 0x110000 and is
    // refused as past the last code point, although its lead byte is allowed.
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += more + 1;
  }
  return true;
}

// The cast matters where char is signed: without it the UTF-8 bytes from 0x80 up would be negative
// and count as control bytes. Only single bytes are looked at, so U+0080 to U+009F, two bytes each
// in UTF-8, pass.
bool HasControlByte(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text) {
  size_t i = 0;
  // Moves `i` over a run of digits and returns how many there were, so a result of 0 means that a
  // required digit is absent.
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero stands alone: for "01" this takes the "0", no later part matches the "1", and
  // the final comparison fails with `i` at 1 of 2.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, such as a trailing space or a second point, makes the text no number.
  return i == text.size();
}

// Returns the first broken rule found in the value or anything below it, or null when there is
// none. `depth` is the number of arrays and objects around the value, 0 for the document's root.
const char* ValueFault(const json::Value& value, size_t depth) {
  switch (value.kind) {
    case json::Kind::kString:
      return IsUtf8(value.text) ? nullptr : "a string that is not UTF-8";
    case json::Kind::kNumber:
      return IsJsonNumber(value.text) ? nullptr : "a number not as JSON writes one";
    case json::Kind::kArray:
    case json::Kind::kObject: {
      // Tested before going down, so the recursion here is bounded too: a container at depth
      // kMaxDepth - 1 is the deepest one that passes.
      if (depth + 1 > json::kMaxDepth) return "nested deeper than allowed";
      // One set for each container, so the same name may appear again in a nested object.
      std::set<std::string> names;
      for (const auto& member : value.members) {
        if (!IsUtf8(member.first)) return "a member name that is not UTF-8";
        if (!names.insert(member.first).second) return "two members of one name";
        if (const char* fault = ValueFault(member.second, depth + 1)) return fault;
      }
      for (const auto& element : value.elements) {
        if (const char* fault = ValueFault(element, depth + 1)) return fault;
      }
      if (value.kind == json::Kind::kArray && !value.members.empty()) return "an array with members";
      if (value.kind == json::Kind::kObject && !value.elements.empty()) return "an object with elements";
      return nullptr;
    }
    default:
      return value.text.empty() ? nullptr : "text beside a literal";
  }
}

// The number as an int64 when it is written as a plain integer that the JSON
// log writes back alike ("-0" comes back as "0").
std::optional<int64_t> PlainInteger(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // Eighteen digits are at most 999999999999999999, below the int64 maximum of about 9.22e18, so
  // the sum below cannot overflow. Leading zeros are not looked for; ValueFault has already
  // refused such numbers by the time this runs.
  if (digits.empty() || digits.size() > 18 || (negative && digits == "0")) return std::nullopt;
  int64_t number = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return negative ? -number : number;
}

// The members of `object` that the JSON log can write, written into `line`
// and kept in `kept`: what reading the line back must give.
void Write(const json::Value& object, sim::JsonLine& line, json::Value& kept) {
  kept.kind = json::Kind::kObject;
  // In this loop `continue` leaves a member out of both the line and `kept`, while `break` ends
  // the switch and reaches the emplace_back at the bottom. A case must not write to `line` and
  // then continue, or the two would differ.
  for (const auto& [name, value] : object.members) {
    json::Value copy;
    copy.kind = value.kind;
    switch (value.kind) {
      case json::Kind::kString:
        line.Text(name, value.text);
        copy.text = value.text;
        break;
      case json::Kind::kBoolean:
        line.Bool(name, value.boolean);
        copy.boolean = value.boolean;
        break;
      case json::Kind::kNull:
        line.Null(name);
        break;
      case json::Kind::kNumber: {
        const auto number = PlainInteger(value.text);
        if (!number) continue;
        line.Integer(name, *number);
        copy.text = value.text;
        break;
      }
      case json::Kind::kObject: {
        sim::JsonLine inner;
        // The nested object is filtered by the same rules, and `copy` receives what remained of
        // it, possibly no members at all.
        Write(value, inner, copy);
        line.Object(name, inner);
        break;
      }
      case json::Kind::kArray: {
        std::vector<sim::JsonLine> objects;
        std::vector<int64_t> integers;
        for (const auto& element : value.elements) {
          json::Value element_copy;
          if (element.kind == json::Kind::kObject) {
            objects.emplace_back();
            Write(element, objects.back(), element_copy);
          } else if (const auto number = element.kind == json::Kind::kNumber ? PlainInteger(element.text)
                                                                              : std::nullopt) {
            integers.push_back(*number);
            element_copy.kind = json::Kind::kNumber;
            element_copy.text = element.text;
          } else {
            // Ends the element loop, not the switch. The copy is then shorter than the original,
            // which the size comparison below takes as the sign to drop the array: [1, "a"] gives
            // 1 element against 2.
            break;
          }
          copy.elements.push_back(std::move(element_copy));
        }
        if (copy.elements.size() != value.elements.size()) continue;
        // A mix such as [1, {}] copies completely but fits neither of the two array writers, so it
        // is dropped as well.
        if (!objects.empty() && !integers.empty()) continue;
        // An empty array comes here with both vectors empty and is written as an empty list of
        // objects.
        if (integers.empty()) {
          line.Objects(name, objects);
        } else {
          line.Integers(name, integers);
        }
        break;
      }
    }
    kept.members.emplace_back(name, std::move(copy));
  }
}

bool Same(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.elements.size() != b.elements.size() ||
      a.members.size() != b.members.size()) {
    return false;
  }
  for (size_t i = 0; i < a.elements.size(); ++i) {
    if (!Same(a.elements[i], b.elements[i])) return false;
  }
  for (size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].first != b.members[i].first || !Same(a.members[i].second, b.members[i].second)) return false;
  }
  return true;
}

// `json_read` tells whether ParseJson accepted the same bytes. The receipt reader may refuse more
// than the JSON reader does, but must not accept a document that the JSON reader refuses.
void CheckReceipt(std::string_view document, bool json_read, const std::string& detail) {
  const receipt_document::Reading reading = receipt_document::ReadReceipt(document);
  if (!reading.error.empty()) {
    if (!IsUtf8(reading.error) || HasControlByte(reading.error)) fuzz::Fail("a receipt refusal unfit to show", detail);
    return;
  }
  if (!json_read) fuzz::Fail("a receipt from a file that is not JSON", detail);
  const receipt_document::Receipt& receipt = reading.receipt;
  if (receipt.port < receipt_document::kFirstPort || receipt.port > receipt_document::kLastPort) {
    fuzz::Fail("a port out of range", detail);
  }
  for (std::size_t k = 0; k < receipt.ItemCount(); ++k) {
    if (HasControlByte(receipt.ItemText(k)) || HasControlByte(receipt.ItemText2(k))) {
      fuzz::Fail("a control byte on a receipt line", detail);
    }
    const uint8_t tax_group = receipt.TaxGroup(k);
    // The two comparisons are made beside IsUsableTaxGroupByte so that a control byte it let
    // through would still be reported.
    if (!receipt::IsUsableTaxGroupByte(tax_group) || tax_group < 0x20 || tax_group == 0x7F) {
      fuzz::Fail("a tax group that cannot stand on the item line", detail);
    }
  }
  if (!IsUtf8(print::DescribeReceipt(receipt))) fuzz::Fail("a receipt description that is not UTF-8", detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size > 65536) return 0;
  // An empty input still gets one byte, but the view below has length 0. For any other size the
  // block ends exactly where the document does.
  const std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size != 0) memcpy(bytes.get(), input, size);
  const std::string_view document(bytes.get(), size);
  // A lambda, so the hex text is built when called. It shows at most the first 512 bytes, to keep
  // a failure readable.
  const auto detail = [&] { return fuzz::HexOf(input, size < 512 ? size : 512); };

  const json::ParseResult parsed = json::ParseJson(document);
  if (!parsed.error.empty()) {
    // Lines count from 1, so a document ending in a newline has one more, empty, line on which a
    // refusal may be placed: "{\n" has two. For the column just the lower bound is checked.
    size_t lines = 1;
    for (char c : document) lines += c == '\n' ? 1 : 0;
    const json::Position at = parsed.error_position;
    if (at.line < 1 || at.column < 1 || at.line > lines) fuzz::Fail("a refusal placed outside the file", detail());
    if (!IsUtf8(parsed.error) || HasControlByte(parsed.error)) fuzz::Fail("a refusal unfit to show", detail());
  } else {
    // Comes before the round trip, which relies on it: Fail does not return, so Write sees numbers
    // in JSON form and distinct names.
    if (const char* fault = ValueFault(parsed.value, 0)) fuzz::Fail(fault, detail());
    // A JsonLine holds the members of one object, so a document whose root is an array, string,
    // number or literal skips the round trip.
    if (parsed.value.kind == json::Kind::kObject) {
      sim::JsonLine line;
      json::Value kept;
      Write(parsed.value, line, kept);
      const std::string written = line.Finish();
      const json::ParseResult again = json::ParseJson(written);
      if (!again.error.empty()) fuzz::Fail("the JSON log wrote what the reader refuses", detail() + "\n" + written);
      if (!Same(again.value, kept)) fuzz::Fail("the JSON log's line reads back otherwise", detail() + "\n" + written);
    }
  }
  // Runs for refused documents too, since a receipt accepted from one of them is itself a failure.
  CheckReceipt(document, parsed.error.empty(), detail());
  return 0;
}
