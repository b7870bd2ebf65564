/*
 * Reports what happens on the line twice: as a sentence through Note and as a JSON object through
 * Json, each of which does nothing when its file is null. Event gives the objects their common
 * first fields, and BytesEvent serves the events that carry only bytes. Passwords in requests are
 * masked in the sentences and the decoded JSON text, while the hex fields stay exact. Frame also
 * remembers the last line settings, so that people see them only when they change.
 */
#include "event_log.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "command_text.h"
#include "cp1251.h"
#include "json_line.h"
#include "wire.h"

namespace sim {
namespace {

JsonLine Event(const char* name, double t) {
  JsonLine line;
  line.Text("event", name).Seconds("t", t);
  return line;
}

}  // namespace

std::string EventLog::TimeOfDay(double t) const {
  // The cast to the clock's own tick is needed because adding fractional seconds would give a time
  // point of another type. It drops what is finer than a tick.
  const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(t));
  return ClockText(start_ + since, false);
}

void EventLog::Note(double t, std::string_view text) {
  if (human_ == nullptr) return;
  // The precision argument bounds the text, since a string_view need not end in a zero byte. A `t`
  // of 1.5 prints as "+1.500000", padded on the left to 11 characters.
  std::fprintf(human_, "%s %+11.6f  %.*s\n", TimeOfDay(t).c_str(), t, static_cast<int>(text.size()), text.data());
  std::fflush(human_);
}

// Call it straight after the failing step: errno is read here, and another library call in between
// may change it. The fixed result lets a caller log and give up in one return statement.
bool EventLog::Failed(double t, std::string_view step) {
  Note(t, std::string(step) + " failed: " + strerror(errno));
  return false;
}

void EventLog::Block(std::string_view text) {
  if (human_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), human_);
  std::fflush(human_);
}

void EventLog::Json(const JsonLine& line) {
  if (json_ == nullptr) return;
  std::fputs(line.Finish().c_str(), json_);
  std::fputc('\n', json_);
  std::fflush(json_);
}

void EventLog::Frame(const RequestFrame& frame, uint64_t number, const Answer& answer,
                     const std::optional<LineSettings>& line) {
  // The first byte is the code and the rest is data, so the command must not be empty.
  const Bytes data(frame.command.begin() + 1, frame.command.end());
  const uint8_t code = frame.command[0];
  // The cut below goes by the shown length, not by one byte: a code of 0x05 shows as "\x05", four
  // characters. The code itself is never masked, because a password span starts at index 1 or
  // later.
  const std::string code_text = ShowText(&code, 1);
  // The password of an opening shows masked; the hex fields of the JSON
  // line keep every byte for byte-exact checks.
  const std::string data_text = ShowCommandText(frame.command).substr(code_text.size());

  std::string text = "#" + std::to_string(number) + " seq " + std::to_string(frame.seq) + " (" +
                     ByteName(frame.seq) + ") code \"" + code_text + "\" data \"" + data_text + "\" [" +
                     ShowCommandHex(frame.command, 1, frame.command.size()) + "] valid; answered " + answer.kind;
  if (answer.delay_ms) text += " after " + std::to_string(answer.delay_ms) + " ms";
  text += answer.bytes.empty() ? std::string(", nothing sent") : ": " + ToSpacedHex(answer.bytes);
  Note(frame.t, text);
  // last_line_ starts empty, so the first known settings are noted. A frame without settings
  // leaves it alone, and the same settings seen again later are not repeated.
  if (line && line != last_line_) {
    Note(frame.t, "line " + ShowLineSettings(*line));
    last_line_ = line;
  }

  JsonLine json = Event("frame", frame.t);
  json.Integer("n", static_cast<int64_t>(number))
      .Integer("seq", frame.seq)
      .Text("code", cp1251::DecodeToUtf8(&code, 1))
      .Text("data_hex", ToHex(data))
      .Text("text", MaskedUtf8(frame.command))
      .Text("command_hex", ToHex(frame.command))
      .Bool("valid", true)
      .Text("answer", answer.kind)
      .Text("answer_hex", ToHex(answer.bytes))
      .Integer("delay_ms", answer.delay_ms);
  // Unlike the human log, the JSON line carries the settings with each frame that has them, so a
  // program need not look back.
  if (line) {
    JsonLine settings;
    settings.Integer("baud", line->baud)
        .Integer("csize", line->csize)
        .Bool("cstopb", line->cstopb)
        .Bool("parenb", line->parenb)
        .Bool("ixon", line->ixon)
        .Bool("ixoff", line->ixoff)
        .Bool("crtscts", line->crtscts)
        .Bool("raw", line->raw)
        .Integer("vmin", line->vmin)
        .Integer("vtime", line->vtime);
    json.Object("line", settings);
  }
  Json(json);
}

namespace {

// A damaged frame may still carry an opening with its password: mask what
// stands where the command would be.
std::string ShowFrameBytes(const Bytes& frame) {
  // Too short to reach the command, so there is nothing to mask.
  if (frame.size() <= wire::kCommandIndex) return ToSpacedHex(frame);
  // The copy runs to the frame's end, since a damaged frame does not show where its command stops.
  // For an opening with a single separator, everything after it is then hidden, the frame's tail
  // included.
  const Bytes command(frame.begin() + wire::kCommandIndex, frame.end());
  return hex_text::FormatSpacedHexBytes(frame.data(), wire::kCommandIndex) + " " +
         ShowCommandHex(command, 0, command.size());
}

}  // namespace

void EventLog::Bad(const BadFrame& bad) {
  Note(bad.t, "bad frame, not answered: " + bad.reason + ": " + ShowFrameBytes(bad.bytes));
  Json(Event("bad_frame", bad.t).Text("reason", bad.reason).Text("bytes_hex", ToHex(bad.bytes)));
}

void EventLog::Stray(const StrayBytes& stray) {
  // Only the note is masked; the bytes passed last reach the JSON line as they came.
  BytesEvent(stray.t, "stray", "stray bytes outside a frame: " + ShowStrayHex(stray.bytes), stray.bytes);
}

void EventLog::Port(double t, bool opened) {
  Note(t, opened ? "port opened by the client" : "port closed by the client");
  Json(Event(opened ? "opened" : "closed", t));
}

void EventLog::Dropped(double t, const Bytes& bytes) {
  BytesEvent(t, "dropped", "port closed, answer lost: " + ToSpacedHex(bytes), bytes);
}

void EventLog::PrinterBytes(double t, const Bytes& bytes) {
  BytesEvent(t, "printer_bytes", "printer sent, unasked: " + ToSpacedHex(bytes), bytes);
}

// The caller words the note, because masking differs from event to event. An empty `bytes` gives
// an empty hex field.
void EventLog::BytesEvent(double t, const char* event, const std::string& note, const Bytes& bytes) {
  Note(t, note);
  Json(Event(event, t).Text("bytes_hex", ToHex(bytes)));
}

void EventLog::Mismatch(double t, uint8_t seq, const ReplayVerdict& verdict) {
  Note(t, "replay: " + verdict.reason);
  // Keeps a missing byte apart from a zero byte: 0x00 becomes "00", a missing one stays without a
  // value.
  const auto hex = [](const std::optional<uint8_t>& byte) {
    return byte ? std::optional(ToHex(*byte)) : std::nullopt;
  };
  const auto offset = verdict.offset ? std::optional(static_cast<int64_t>(*verdict.offset)) : std::nullopt;
  Json(Event("replay_mismatch", t)
           .Integer("request", static_cast<int64_t>(verdict.request))
           .Integer("seq", seq)
           .IntegerOrNull("offset", offset)
           .TextOrNull("got", hex(verdict.got))
           .TextOrNull("expected", hex(verdict.expected))
           .Text("reason", verdict.reason));
}

void EventLog::Unexpected(double t, std::string_view what) {
  const std::string reason = "replay: " + std::string(what) + ", which the recording does not hold";
  Note(t, reason);
  // Writes the same keys as Mismatch, with nulls for what is not known, so a program can read both
  // kinds of replay_mismatch alike.
  Json(Event("replay_mismatch", t).Null("request").Null("seq").Null("offset").Null("got").Null("expected").Text(
      "reason", reason));
}

void EventLog::ReplayEnd(double t, const ReplayMatcher& matcher) {
  const bool matched = matcher.AllMatched();
  // Chooses the singular for exactly 1. With 3 received, 4 recorded and one mismatch the line ends
  // "3 requests of 4 recorded, 1 mismatch".
  const auto count = [](size_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
  };
  Note(t, std::string("replay ") + (matched ? "matched" : "did NOT match") + ": " +
               count(matcher.Received(), "request", "requests") + " of " + std::to_string(matcher.Recorded()) +
               " recorded, " + count(matcher.Mismatches(), "mismatch", "mismatches"));
  Json(Event("replay_end", t)
           .Bool("matched", matched)
           .Integer("recorded", static_cast<int64_t>(matcher.Recorded()))
           .Integer("received", static_cast<int64_t>(matcher.Received()))
           .Integer("mismatches", static_cast<int64_t>(matcher.Mismatches())));
}

}  // namespace sim
