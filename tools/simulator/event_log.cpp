#include "event_log.h"

#include <time.h>

#include <string>

#include "cp1251.h"
#include "json_line.h"

namespace sim {
namespace {

// The command as text, with control bytes made visible.
std::string ShowText(const Bytes& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    switch (byte) {
      case '\t': text += "\\t"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\\': text += "\\\\"; break;
      case '"': text += "\\\""; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          text += "\\x" + ToHex(&byte, 1);
        } else {
          text += cp1251::DecodeToUtf8(&byte, 1);
        }
    }
  }
  return text;
}

std::string ShowLine(const LineSettings& line) {
  std::string text = line.baud ? std::to_string(line.baud) : std::string("unusual speed");
  text += " " + std::to_string(line.csize) + (line.parenb ? "P" : "N") + (line.cstopb ? "2" : "1");
  if (line.ixon) text += " ixon";
  if (line.ixoff) text += " ixoff";
  if (line.crtscts) text += " crtscts";
  text += " VMIN " + std::to_string(line.vmin) + " VTIME " + std::to_string(line.vtime);
  if (line.baud != 9600 || line.csize != 8 || line.parenb || line.cstopb) {
    text += " (the printer runs 9600 8N1: a real one would not understand this client)";
  }
  return text;
}

JsonLine Event(const char* name, double t) {
  JsonLine line;
  line.Text("event", name).Seconds("t", t);
  return line;
}

}  // namespace

void EventLog::Human(double t, std::string_view text) {
  if (human_ == nullptr) return;
  const auto when = start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double>(t));
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  tm local{};
  localtime_r(&seconds, &local);
  std::fprintf(human_, "%02d:%02d:%02d.%03d %+11.6f  %.*s\n", local.tm_hour, local.tm_min, local.tm_sec,
               static_cast<int>(millis), t, static_cast<int>(text.size()), text.data());
  std::fflush(human_);
}

void EventLog::Json(const JsonLine& line) {
  if (json_ == nullptr) return;
  std::fputs(line.Finish().c_str(), json_);
  std::fputc('\n', json_);
  std::fflush(json_);
}

void EventLog::Note(double t, std::string_view text) { Human(t, text); }

void EventLog::Frame(const RequestFrame& frame, uint64_t number, const Answer& answer,
                     const std::optional<LineSettings>& line) {
  const Bytes data(frame.command.begin() + 1, frame.command.end());
  const uint8_t code = frame.command[0];

  std::string text = "#" + std::to_string(number) + " seq " + std::to_string(frame.seq) + " (0x" +
                     ToHex(&frame.seq, 1) + ") code \"" + ShowText(Bytes{code}) + "\" data \"" +
                     ShowText(data) + "\" [" + ToSpacedHex(data) + "] valid; answered " + answer.kind;
  if (answer.delay_ms) text += " after " + std::to_string(answer.delay_ms) + " ms";
  text += answer.bytes.empty() ? std::string(", nothing sent") : ": " + ToSpacedHex(answer.bytes);
  Human(frame.t, text);
  if (line && line != last_line_) {
    Human(frame.t, "line " + ShowLine(*line));
    last_line_ = line;
  }

  JsonLine json = Event("frame", frame.t);
  json.Integer("n", static_cast<int64_t>(number))
      .Integer("seq", frame.seq)
      .Text("code", cp1251::DecodeToUtf8(&code, 1))
      .Text("data_hex", ToHex(data))
      .Text("text", cp1251::DecodeToUtf8(frame.command.data(), frame.command.size()))
      .Text("command_hex", ToHex(frame.command))
      .Bool("valid", true)
      .Text("answer", answer.kind)
      .Text("answer_hex", ToHex(answer.bytes))
      .Integer("delay_ms", answer.delay_ms);
  if (line) {
    JsonLine settings;
    settings.Integer("baud", line->baud)
        .Integer("csize", line->csize)
        .Bool("cstopb", line->cstopb)
        .Bool("parenb", line->parenb)
        .Bool("ixon", line->ixon)
        .Bool("ixoff", line->ixoff)
        .Bool("crtscts", line->crtscts)
        .Integer("vmin", line->vmin)
        .Integer("vtime", line->vtime);
    json.Object("line", settings);
  }
  Json(json);
}

void EventLog::Bad(const BadFrame& bad) {
  Human(bad.t, "bad frame, not answered: " + bad.reason + ": " + ToSpacedHex(bad.bytes));
  Json(Event("bad_frame", bad.t).Text("reason", bad.reason).Text("bytes_hex", ToHex(bad.bytes)));
}

void EventLog::Stray(const StrayBytes& stray) {
  Human(stray.t, "stray bytes outside a frame: " + ToSpacedHex(stray.bytes));
  Json(Event("stray", stray.t).Text("bytes_hex", ToHex(stray.bytes)));
}

void EventLog::Opened(double t) {
  Human(t, "port opened by the client");
  Json(Event("opened", t));
}

void EventLog::Closed(double t) {
  Human(t, "port closed by the client");
  Json(Event("closed", t));
}

void EventLog::Dropped(double t, const Bytes& bytes) {
  Human(t, "port closed, answer lost: " + ToSpacedHex(bytes));
  Json(Event("dropped", t).Text("bytes_hex", ToHex(bytes)));
}

}  // namespace sim
