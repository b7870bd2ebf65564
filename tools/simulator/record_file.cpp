/*
 * Writes the traffic of a line as JSON lines, reads such a file back, and checks a live session
 * against it. RecordWriter puts out the header and then a line per burst; ReadRecording turns the
 * file into bursts in time order, ExchangesOf groups them into requests with their answers, and
 * ReplayMatcher compares live requests with those by position. The reader enforces rules that the
 * writer leaves to its caller, such as times that never go back.
 */
#include "record_file.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <sstream>

#include "command_text.h"
#include "files.h"
#include "hex_text.h"
#include "json.h"
#include "json_line.h"
#include "quote_text.h"
#include "wire.h"

namespace sim {
namespace {

// The writer puts this name and the version in the header and the reader accepts no others, so a
// change to either makes existing records unreadable.
constexpr std::string_view kFormat = "kelvora-sim-record";
constexpr int kVersion = 1;

// The number that `value` holds, or nothing when it is not a number or lies
// beyond what a double can hold.
std::optional<double> NumberOf(const json::Value* value) {
  if (value == nullptr || value->kind != json::Kind::kNumber) return std::nullopt;
  const char* first = value->text.data();
  const char* last = first + value->text.size();
  double number = 0;
  const auto [end, ec] = std::from_chars(first, last, number);
  // The whole text must be used up: a number followed by anything else is no number.
  if (ec != std::errc() || end != last) return std::nullopt;
  return number;
}

// The text of a string `value`, or nothing for any other kind.
const std::string* TextOf(const json::Value* value) {
  // Points into `value`, so it lasts only as long as the parsed line.
  return value != nullptr && value->kind == json::Kind::kString ? &value->text : nullptr;
}

// `offset` counts from the start of the frame, PasswordSpan from the start of the command. The
// first test keeps the unsigned subtraction from wrapping for bytes in front of the command.
bool InPassword(const RequestFrame& frame, size_t offset) {
  return offset >= wire::kCommandIndex && PasswordSpan(frame.command).Holds(offset - wire::kCommandIndex);
}

}  // namespace

std::string ClockText(std::chrono::system_clock::time_point when, bool utc) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  // Cut, not rounded, so it never reaches 1000: 12.9996 seconds after the epoch gives 999.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  char text[64];
  const size_t length = std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03d%s", static_cast<int>(millis), utc ? "Z" : "");
  return text;
}

RecordWriter::RecordWriter(std::FILE* file, std::string_view mode, std::chrono::system_clock::time_point start)
    : file_(file) {
  JsonLine header;
  header.Text("format", kFormat).Integer("version", kVersion).Text("mode", mode).Text("start", ClockText(start, true));
  std::fprintf(file_, "%s\n", header.Finish().c_str());
  std::fflush(file_);
}

// `t` is written unchecked. The caller must pass times that are 0 or more and never decrease, or
// ReadRecording will refuse the file.
void RecordWriter::Write(double t, Direction direction, const uint8_t* data, size_t length) {
  if (length == 0) return;
  JsonLine line;
  line.Seconds("t", t)
      .Text("dir", direction == Direction::kIn ? "in" : "out")
      .Text("hex", hex_text::FormatHexBytes(data, length));
  std::fprintf(file_, "%s\n", line.Finish().c_str());
  std::fflush(file_);
}

std::optional<Recording> ReadRecording(const std::string& path, std::string& error) {
  // Some hours of a busy line; the bursts take about as much memory again.
  constexpr size_t kMaxRecord = size_t{64} << 20;
  const std::string shown = quote_text::SafeText(path);
  std::string text;
  if (!ReadInputFile(path, kMaxRecord, text, error)) return std::nullopt;
  std::istringstream file(text);
  Recording recording;
  bool header = false;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // A record whose writer was killed may end in half a line: that line is
    // left out, the rest is good.
    const bool torn = file.eof() && !text.ends_with('\n');
    // Not always a failure: for a torn line after the header it returns what was read so far, with
    // a warning. A torn header is still an error, and a torn line that parses as a full burst is
    // kept.
    const auto fail = [&](const std::string& reason) -> std::optional<Recording> {
      if (torn && header) {
        recording.warning = shown + ":" + std::to_string(number) + ": the last line is cut short (" + reason +
                            "); left out";
        return recording;
      }
      error = shown + ":" + std::to_string(number) + ": " + reason;
      return std::nullopt;
    };
    // '\r' counts as blank, so an empty line that ends in CR LF is skipped too.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json::ParseResult parsed = json::ParseJson(line);
    if (!parsed.error.empty()) {
      return fail("not JSON: " + parsed.error + " at column " + std::to_string(parsed.error_position.column));
    }
    const json::Value& value = parsed.value;
    if (value.kind != json::Kind::kObject) return fail("not a JSON object");
    if (!header) {
      const std::string* format = TextOf(value.Find("format"));
      const std::optional<double> version = NumberOf(value.Find("version"));
      if (!format || *format != kFormat) return fail("not a kelvora-sim record file (no header line)");
      // A missing version fails here as well, since an empty optional differs from every number.
      if (version != kVersion) return fail("record version " + std::to_string(kVersion) + " expected");
      if (const std::string* mode = TextOf(value.Find("mode"))) recording.mode = *mode;
      header = true;
      continue;
    }
    const std::optional<double> t = NumberOf(value.Find("t"));
    const std::string* dir = TextOf(value.Find("dir"));
    const std::string* hex = TextOf(value.Find("hex"));
    // Put as "not 0 or more" because NaN compares false with everything and would slip past `*t <
    // 0`.
    if (!t || !(*t >= 0)) return fail("\"t\" must be seconds, 0 or more");
    if (!dir || (*dir != "in" && *dir != "out")) return fail("\"dir\" must be \"in\" or \"out\"");
    std::optional<Bytes> bytes = hex ? ParseHex(*hex) : std::nullopt;
    if (!bytes) return fail("\"hex\" must be bytes in hexadecimal");
    // Equal times are fine: 1.5 may follow 1.5, but 1.4 may not.
    if (!recording.bursts.empty() && *t < recording.bursts.back().t) return fail("out of time order");
    recording.bursts.push_back({*t, *dir == "in" ? Direction::kIn : Direction::kOut, std::move(*bytes)});
  }
  if (!header) {
    error = shown + ": empty, not a kelvora-sim record file";
    return std::nullopt;
  }
  return recording;
}

// Joins the parts in the order they were sent; the pauses between them are lost.
Bytes RecordedExchange::AnswerBytes() const {
  Bytes bytes;
  for (const Part& part : answer) bytes.insert(bytes.end(), part.bytes.begin(), part.bytes.end());
  return bytes;
}

// Runs the "in" bytes through a FrameDecoder, so that requests are cut out by the decoder and not
// by how the bytes were split into bursts. One request may span several bursts, and one burst may
// hold several requests.
std::vector<RecordedExchange> ExchangesOf(const Recording& recording, double gap_seconds) {
  std::vector<RecordedExchange> exchanges;
  FrameDecoder decoder(gap_seconds);
  std::vector<DecodedItem> items;
  for (const RecordedBurst& burst : recording.bursts) {
    // Comes before the burst's own bytes are fed, and for "out" bursts too, so the decoder learns
    // of the time that passed first.
    decoder.Expire(burst.t, items);
    if (burst.direction == Direction::kIn) {
      for (uint8_t byte : burst.bytes) decoder.Feed(byte, burst.t, items);
    }
    for (DecodedItem& item : items) {
      if (auto* frame = std::get_if<RequestFrame>(&item)) exchanges.push_back({std::move(*frame), {}});
    }
    // The frames were moved out above; left in the list, they would be added again as hollow
    // exchanges at the next burst.
    items.clear();
    if (burst.direction == Direction::kOut && !exchanges.empty()) {
      RecordedExchange& current = exchanges.back();
      // A request at 1.200 and a burst at 1.250 give a delay of 0.05 seconds. An answer sent in
      // several bursts becomes as many parts.
      current.answer.push_back({std::max(0.0, burst.t - current.request.t), burst.bytes});
    }
  }
  return exchanges;
}

// The count goes up whether or not the request matches, so the nth live request always meets the
// nth recorded one. An extra request therefore shifts all that follow; there is no search for a
// better fit.
ReplayVerdict ReplayMatcher::Match(const RequestFrame& live) {
  ReplayVerdict verdict;
  verdict.request = ++received_;
  const std::string which = "request " + std::to_string(verdict.request) + " (seq " + std::to_string(live.seq) +
                            ", \"" + ShowCommandText(live.command) + "\")";
  if (verdict.request > exchanges_.size()) {
    ++mismatches_;
    verdict.reason = which + " is beyond the recording, which holds " + std::to_string(exchanges_.size()) +
                     (exchanges_.size() == 1 ? " request" : " requests");
    return verdict;
  }
  // Points into exchanges_, so the verdict must not outlive the matcher's list.
  verdict.recorded = &exchanges_[verdict.request - 1];
  const RequestFrame& recorded = verdict.recorded->request;
  const Bytes& got = live.bytes;
  const Bytes& expected = recorded.bytes;
  const auto [got_end, expected_end] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  // Both ends reached means the same length and the same bytes.
  if (got_end == got.end() && expected_end == expected.end()) {
    verdict.matched = true;
    return verdict;
  }
  ++mismatches_;
  const size_t offset = static_cast<size_t>(got_end - got.begin());
  verdict.offset = offset;
  const std::string recorded_text = "; the recording has \"" + ShowCommandText(recorded.command) + "\"";
  // One frame is the start of the other. With 10 bytes received and 12 recorded, `offset` is 10,
  // and `got` and `expected` stay empty, as one side has no byte there.
  if (got_end == got.end() || expected_end == expected.end()) {
    verdict.reason = which + " is " + std::to_string(got.size()) + " bytes long, the recorded request " +
                     std::to_string(expected.size()) + "; the first " + std::to_string(offset) + " are the same" +
                     recorded_text;
    return verdict;
  }
  // Must come before the two bytes are stored or named. Both frames are asked, since the password
  // may lie elsewhere in each, and a byte of either would give part of it away.
  if (InPassword(live, offset) || InPassword(recorded, offset)) {
    verdict.reason = which + " differs from the recording at byte " + std::to_string(offset) +
                     " of the frame, in the operator password (not shown)";
    return verdict;
  }
  verdict.got = *got_end;
  verdict.expected = *expected_end;
  verdict.reason = which + " differs from the recording at byte " + std::to_string(offset) + " of the frame: " +
                   ByteName(*got_end) + ", the recording has " + ByteName(*expected_end) + recorded_text;
  return verdict;
}

}  // namespace sim
