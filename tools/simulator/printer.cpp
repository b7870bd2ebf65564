/*
 * Turns fault rules written as text into the bytes that answer a command. ParseFaultRule reads one
 * rule, and LoadFaultScript does so for each line of a script. For each command, ShapeFor merges
 * the rules that match it into one AnswerShape, and ComposeAnswer applies that shape to the reply
 * it is given. ExecuteCommand supplies the data that a command returns. Nothing is remembered here
 * between calls: the random generator and the receipt number belong to the caller and advance
 * through references.
 */
#include "printer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "command_grammar.h"
#include "files.h"
#include "quote_text.h"
#include "text_rules.h"
#include "wire.h"

namespace sim {
namespace {

using quote_text::SafeText;

constexpr uint32_t kMaxCount = 65536;      // SYN, garbage
constexpr uint32_t kMaxDelayMs = 600000;   // ten minutes

// The items of a rule: the number each takes and the part of the rule it
// sets, the body it chooses, whether it selects commands.
struct RuleItem {
  std::string_view key;
  std::optional<uint32_t> FaultRule::*number = nullptr;  // null: no number
  uint32_t min = 0;
  uint32_t max = 0;
  const char* example = nullptr;
  std::optional<AnswerShape::Body> body{};
  // ParseFaultRule refuses a selector that stands twice, while a repeated number such as
  // "syn=1;syn=2" keeps the last value.
  bool selector = false;
};
// Keys match exactly, including case. "truncate" and "nosep" choose the kReply body because they
// alter a real reply, and so they clash with nak, silent and raw. "syn", "garbage" and "delay"
// choose no body and combine with any of them.
constexpr RuleItem kRuleItems[] = {
    {.key = "every", .number = &FaultRule::every, .min = 1, .max = UINT32_MAX, .example = "every=2", .selector = true},
    {.key = "seq", .number = &FaultRule::seq, .min = 0, .max = 255, .example = "seq=45 or seq=0x2d", .selector = true},
    {.key = "syn", .number = &FaultRule::syn, .min = 0, .max = kMaxCount, .example = "syn=3"},
    {.key = "garbage", .number = &FaultRule::garbage, .min = 0, .max = kMaxCount, .example = "garbage=5"},
    {.key = "delay", .number = &FaultRule::delay_ms, .min = 0, .max = kMaxDelayMs, .example = "delay=800"},
    {.key = "truncate",
     .number = &FaultRule::truncate,
     .min = 0,
     .max = UINT32_MAX,
     .example = "truncate=6",
     .body = AnswerShape::Body::kReply},
    {.key = "nosep", .body = AnswerShape::Body::kReply},
    {.key = "nak", .body = AnswerShape::Body::kNak},
    {.key = "silent", .body = AnswerShape::Body::kSilent},
    {.key = "raw", .body = AnswerShape::Body::kRaw},
};

std::string_view Trim(std::string_view text) { return text_rules::Trim(text, text_rules::kBlanksAndLineEnds); }

// Items that choose the same body may stand together: "nosep;truncate=6" passes, as both need
// kReply, while "nak;silent" fails at its second item.
bool SetBody(FaultRule& rule, AnswerShape::Body body, std::string_view item, std::string& error) {
  const bool modifies_reply = rule.nosep || rule.truncate;
  if ((rule.sets_body && rule.body != body) || (body != AnswerShape::Body::kReply && modifies_reply)) {
    error = "'" + SafeText(item) + "' conflicts with another answer in '" + SafeText(rule.text) + "'";
    return false;
  }
  rule.sets_body = true;
  rule.body = body;
  return true;
}

// Draws again whenever the low byte is one that wire::IsReaderControlByte names, so the number of
// draws from `random` can exceed the number of garbage bytes.
uint8_t NoiseByte(std::mt19937& random) {
  // The generator's raw output is the same everywhere, unlike the library's
  // distributions, so a seed gives the same garbage on every build.
  for (;;) {
    uint8_t byte = static_cast<uint8_t>(random() & 0xFF);
    if (!wire::IsReaderControlByte(byte)) return byte;
  }
}

}  // namespace

std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string& error) {
  FaultRule rule;
  rule.text = std::string(Trim(text));
  // The views taken in the loop point into rule.text, so that string must not change until the
  // loop ends.
  std::string_view rest = rule.text;
  while (!rest.empty()) {
    size_t split = rest.find(';');
    std::string_view item = Trim(rest.substr(0, split));
    rest = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1);
    // Empty items are skipped, so "syn=3;;nak;" reads the same as "syn=3;nak".
    if (item.empty()) continue;
    size_t equals = item.find('=');
    std::string_view key = Trim(item.substr(0, equals));
    std::string_view value = equals == std::string_view::npos ? std::string_view{} : Trim(item.substr(equals + 1));
    // Tells "nak" from "nak=": both leave `value` empty, but the second is refused because the key
    // takes no value.
    const bool has_value = equals != std::string_view::npos;
    const auto entry = std::find_if(std::begin(kRuleItems), std::end(kRuleItems),
                                    [key](const RuleItem& known) { return known.key == key; });
    if (entry == std::end(kRuleItems)) {
      error = "unknown item '" + SafeText(item) + "' in fault '" + SafeText(rule.text) +
              "' (faults: syn=N nak silent raw=HEX nosep truncate=N garbage=N delay=MS; "
              "selectors: every=K seq=N)";
      return std::nullopt;
    }
    if (entry->selector && rule.*entry->number) {
      error = "'" + SafeText(key) + "' stands twice in '" + SafeText(rule.text) + "'";
      return std::nullopt;
    }
    if (entry->number) {
      const std::optional<uint64_t> n = has_value ? ParseUnsigned(value, entry->max, true) : std::nullopt;
      // The minimum of 1 for "every" also keeps ShapeFor from taking a remainder by zero.
      if (!n || *n < entry->min) {
        error = "'" + SafeText(key) + "' needs a number from " + std::to_string(entry->min) + " to " +
                std::to_string(entry->max) + ", as in " + entry->example;
        return std::nullopt;
      }
      rule.*entry->number = static_cast<uint32_t>(*n);
    } else if (key == "raw") {
      std::optional<Bytes> bytes = ParseHex(value);
      if (!has_value || !bytes || bytes->empty()) {
        error = "'raw' needs bytes in hexadecimal, as in raw=0124253804808080808080053031323303";
        return std::nullopt;
      }
      rule.raw = std::move(*bytes);
    } else if (has_value) {
      error = "'" + SafeText(key) + "' takes no value";
      return std::nullopt;
    }
    if (entry->body && !SetBody(rule, *entry->body, item, error)) return std::nullopt;
    if (key == "nosep") rule.nosep = true;
  }
  // Every fault sets a part of the answer; selectors alone set none.
  if (!rule.delay_ms && !rule.garbage && !rule.syn && !rule.sets_body) {
    error = "fault '" + SafeText(rule.text) + "' names no fault";
    return std::nullopt;
  }
  return rule;
}

// Later rules override earlier ones part by part. With the rules "delay=800" and "every=2;nak",
// command 3 gets only the delay, and command 4 gets the delay and the NAK.
AnswerShape ShapeFor(const std::vector<FaultRule>& rules, uint64_t command_number, uint8_t seq_byte) {
  AnswerShape shape;
  for (const FaultRule& rule : rules) {
    // A rule with both selectors applies only when both match; one without selectors applies to
    // every command.
    if ((rule.every && command_number % *rule.every != 0) || (rule.seq && *rule.seq != seq_byte)) continue;
    if (rule.delay_ms) shape.delay_ms = *rule.delay_ms;
    if (rule.garbage) shape.garbage = *rule.garbage;
    if (rule.syn) shape.syn = *rule.syn;
    if (rule.sets_body) {
      // These four are replaced together, so that a later "nak" leaves no truncate or nosep behind
      // from an earlier rule.
      shape.body = rule.body;
      shape.raw = rule.raw;
      shape.nosep = rule.nosep;
      shape.truncate = rule.truncate;
    }
  }
  return shape;
}

// Rules are appended as they are read, so after a failure `rules` still holds those from the lines
// before the bad one.
bool LoadFaultScript(const std::string& path, std::vector<FaultRule>& rules, std::string& error) {
  // Far more rules than any test plan holds.
  constexpr size_t kMaxScript = 1 << 20;
  const std::string shown = SafeText(path);
  std::string text;
  if (!ReadInputFile(path, kMaxScript, text, error)) return false;
  std::istringstream script(text);
  std::string line;
  // Blank and comment lines count too, so the number in an error is the line's place in the
  // script.
  for (int number = 1; std::getline(script, line); ++number) {
    std::string_view rule = line;
    rule = Trim(rule.substr(0, rule.find('#')));
    if (rule.empty()) continue;
    std::string reason;
    std::optional<FaultRule> parsed = ParseFaultRule(rule, reason);
    if (!parsed) {
      error = shown + ":" + std::to_string(number) + ": " + reason;
      return false;
    }
    rules.push_back(std::move(*parsed));
  }
  return true;
}

Answer ComposeAnswer(const AnswerShape& shape, const Bytes& reply, std::mt19937& random) {
  Answer answer;
  answer.delay_ms = shape.delay_ms;
  // Garbage and then SYN bytes go ahead of whichever body follows, so a "silent" answer with syn=3
  // still carries three SYN bytes.
  for (uint32_t i = 0; i < shape.garbage; ++i) answer.bytes.push_back(NoiseByte(random));
  answer.bytes.insert(answer.bytes.end(), shape.syn, wire::kSyn);

  switch (shape.body) {
    case AnswerShape::Body::kNak:
      answer.bytes.push_back(wire::kNak);
      answer.kind = "nak";
      return answer;
    case AnswerShape::Body::kSilent:
      answer.kind = "silent";
      return answer;
    case AnswerShape::Body::kRaw:
      answer.bytes.insert(answer.bytes.end(), shape.raw.begin(), shape.raw.end());
      answer.kind = "raw";
      return answer;
    case AnswerShape::Body::kReply:
      break;
  }
  Bytes body = reply;
  // The separator stands before the status bytes, 0x05, the check
  // characters and ETX; SEQ and CMD echo the request and may be 0x04 too.
  constexpr size_t kAfterSeparator = wire::kStatusBytes + wire::kFrameTail;
  // The separator is found by counting back from the end. The size check keeps that position
  // inside the body, and a shorter reply stays as it is.
  if (shape.nosep && body.size() > kAfterSeparator) {
    body.erase(body.end() - static_cast<long>(kAfterSeparator) - 1);
  }
  // The limit counts bytes of the reply after the separator is removed, without the garbage and
  // SYN before it. A limit at or above the size cuts nothing.
  if (shape.truncate && *shape.truncate < body.size()) body.resize(*shape.truncate);
  answer.bytes.insert(answer.bytes.end(), body.begin(), body.end());
  // One name is given even when several faults apply; the first that matches in this order wins.
  answer.kind = shape.truncate ? "truncate"
                : shape.nosep  ? "nosep"
                : shape.garbage ? "garbage"
                : shape.syn     ? "syn"
                                : "reply";
  return answer;
}

Bytes ExecuteCommand(const Bytes& command, unsigned& receipt_number) {
  if (command.empty()) return {};
  const char code = static_cast<char>(command[0]);
  // Keeps the number within 1 to 9999, so it fits four digits: 0 becomes 1, 9998 becomes 9999, and
  // 9999 wraps to 1. A closing returns the number unchanged, the same one its opening got.
  if (receipt::IsOpeningCode(code)) receipt_number = receipt_number % 9999 + 1;
  if (!receipt::IsOpeningCode(code) && !receipt::IsClosingCode(code)) return {};
  char number[8];
  std::snprintf(number, sizeof number, "%04u", receipt_number);
  return Bytes(number, number + 4);
}

}  // namespace sim
