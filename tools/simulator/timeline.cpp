#include "timeline.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <tuple>
#include <vector>

#include "answer.h"
#include "command_text.h"
#include "frame_decoder.h"
#include "wire.h"

namespace sim {
namespace {

enum class Lane { kRequest, kAnswer, kWait };
constexpr size_t kLanes = 3;

struct Mark {
  Lane lane = Lane::kRequest;
  double t0 = 0;
  double t1 = 0;
  std::string kind;  // the element's class
  std::string label;
  std::string title;
  std::string fill;
  std::string seq;   // data-seq, requests and replies
  std::string code;  // data-code, requests
  double min_width = 8;
  double x0 = 0;
  double x1 = 0;
  // A wait that begins with an answer mark starts under it.
  std::optional<size_t> anchor;
};

Mark MakeMark(Lane lane, double t0, double t1, std::string kind, std::string label, std::string title,
              std::string fill) {
  Mark mark;
  mark.lane = lane;
  mark.t0 = t0;
  mark.t1 = t1;
  mark.kind = std::move(kind);
  mark.label = std::move(label);
  mark.title = std::move(title);
  mark.fill = std::move(fill);
  return mark;
}

struct TimedByte {
  uint8_t byte;
  double t;
};

struct AxisBreak {
  double x;
  double seconds;
};

// Drawing scale: time runs at kPixelsPerSecond, but marks in one lane start
// at least kMinSpacing apart (a session on a pseudo-terminal moves a whole
// receipt in a few milliseconds) and a silence longer than kBreakSeconds is
// cut to kBreakWidth.
constexpr double kPixelsPerSecond = 500;
constexpr double kMinSpacing = 64;
constexpr double kBreakSeconds = 0.8;
constexpr double kBreakWidth = 56;
constexpr double kLeft = 130;
constexpr double kCharWidth = 6.7;  // 11 px monospace
constexpr double kReadTimeout = wire::kReadTimeoutMs / 1000.0;
constexpr double kSynPause = wire::kSynPauseMs / 1000.0;

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Seconds(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f s", t);
  return text;
}

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
  return text;
}

std::string ByteCode(uint8_t byte) {
  const std::string shown = ShowText(&byte, 1);
  return "\"" + shown + "\"";
}

double TextWidth(std::string_view text) {
  const auto characters =
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
  return static_cast<double>(characters) * kCharWidth;
}

// What the printer sent for one request, split into what a reader tells
// apart: SYN runs, NAK bytes, frames from SOH to ETX and other bytes.
// Returns, for each byte, the index of the mark that shows it.
std::vector<size_t> AddAnswerMarks(const std::vector<TimedByte>& answer, std::vector<Mark>& marks) {
  std::vector<size_t> owner;
  size_t i = 0;
  while (i < answer.size()) {
    const uint8_t first = answer[i].byte;
    size_t end = i + 1;
    Mark mark = MakeMark(Lane::kAnswer, answer[i].t, answer[i].t, "", "", "", "");
    if (first == wire::kSyn) {
      while (end < answer.size() && answer[end].byte == wire::kSyn) ++end;
      mark.kind = "syn";
      mark.label = std::to_string(end - i) + " SYN";
      mark.title = std::to_string(end - i) + " SYN bytes: the printer is busy";
      mark.fill = "#e3b21f";
    } else if (first == wire::kNak) {
      mark.kind = "nak";
      mark.label = "NAK";
      mark.title = "NAK: the printer refuses the request";
      mark.fill = "#d23c3c";
    } else if (first == wire::kSoh) {
      while (end < answer.size() && answer[end - 1].byte != wire::kEtx && (answer[end].byte != wire::kSoh)) {
        ++end;
      }
      Bytes frame;
      for (size_t k = i; k < end; ++k) frame.push_back(answer[k].byte);
      const std::string kind = ClassifyAnswer(frame);
      const std::string seq = frame.size() > 2 ? std::to_string(frame[2]) : std::string("?");
      mark.kind = "reply";
      mark.seq = frame.size() > 2 ? seq : std::string();
      mark.label = (kind == "reply" ? "reply " : kind + " ") + seq;
      mark.title = "reply frame (" + kind + ", " + std::to_string(frame.size()) + " bytes): " + ToSpacedHex(frame);
      mark.fill = kind == "reply" ? "#3c9c4c" : "#b07a2a";
      mark.min_width = 14;
    } else {
      while (end < answer.size() && answer[end].byte != wire::kSyn && answer[end].byte != wire::kNak &&
             answer[end].byte != wire::kSoh) {
        ++end;
      }
      mark.kind = "garbage";
      mark.label = std::to_string(end - i) + " B noise";
      Bytes noise;
      for (size_t k = i; k < end; ++k) noise.push_back(answer[k].byte);
      mark.title = "bytes outside a reply frame: " + ToSpacedHex(noise);
      mark.fill = "#8a8a8a";
    }
    mark.t1 = answer[end - 1].t;
    owner.insert(owner.end(), end - i, marks.size());
    marks.push_back(mark);
    i = end;
  }
  return owner;
}

// How the link library's reply reader spends the wait for this answer: a
// pause for every SYN, the end at ETX, at the 21st SYN or at a read that
// times out. `unread` holds what the reader left unread of earlier answers
// (it reads those first, at once); on return it holds what this wait left.
void AddWaitMarks(double request_end, const std::vector<TimedByte>& fresh, const std::vector<size_t>& fresh_owner,
                  std::vector<TimedByte>& unread, std::vector<size_t>& unread_owner, std::vector<Mark>& marks) {
  std::vector<TimedByte> answer;
  std::vector<size_t> owner;
  const size_t stale = unread.size();
  for (const TimedByte& byte : unread) answer.push_back({byte.byte, request_end});
  owner = unread_owner;
  answer.insert(answer.end(), fresh.begin(), fresh.end());
  owner.insert(owner.end(), fresh_owner.begin(), fresh_owner.end());
  unread.clear();
  unread_owner.clear();
  const auto keep_rest = [&](size_t from) {
    for (size_t k = from; k < answer.size(); ++k) {
      unread.push_back(answer[k]);
      unread_owner.push_back(owner[k]);
    }
  };
  double clock = request_end;
  int syn = 0;
  double busy_from = -1;
  size_t busy_byte = 0;
  const auto end_busy = [&]() {
    if (busy_from < 0) return;
    Mark busy = MakeMark(Lane::kWait, busy_from, clock, "busy", std::to_string(syn) + " × 60 ms",
                         "the reader pauses 60 ms for each SYN (" + std::to_string(syn) + " in all)", "#f2d98a");
    busy.anchor = owner[busy_byte];
    marks.push_back(busy);
    busy_from = -1;
  };
  size_t k = 0;
  for (; k < answer.size(); ++k) {
    const TimedByte& byte = answer[k];
    // Bytes that come after the read timed out wait for the next request.
    if (byte.t > clock + kReadTimeout) break;
    clock = std::max(clock, byte.t);
    if (byte.byte == wire::kSyn) {
      if (busy_from < 0) {
        busy_from = clock;
        busy_byte = k;
      }
      clock += kSynPause;
      if (++syn > wire::kMaxSynPerWait) {
        end_busy();
        marks.push_back(MakeMark(Lane::kWait, clock, clock, "give-up", "gives up at the 21st SYN",
                                 "the reader ends the wait at the 21st SYN: no reply", "#d23c3c"));
        keep_rest(k + 1);
        return;
      }
      continue;
    }
    if (byte.byte == wire::kEtx) {
      end_busy();
      if (k < stale) {
        // No SEQ is compared: an answer that came too late for its own
        // request is taken as this request's reply.
        marks.push_back(MakeMark(Lane::kWait, clock, clock, "stale", "takes an earlier late reply",
                                 "the reader takes bytes left from an earlier answer as this reply", "#b07a2a"));
      }
      keep_rest(k + 1);
      return;
    }
  }
  end_busy();
  keep_rest(k);
  marks.push_back(MakeMark(Lane::kWait, clock, clock + kReadTimeout, "timeout",
                           "time-out " + Milliseconds(kReadTimeout),
                           "a read gets no byte within the read time-out: the wait ends", "#f6c4c4"));
}

// Maps times to x. Only starts move the axis on (a lane's marks keep their
// spacing, a long silence is cut); an end takes the x of its time, and at
// least the mark's least width, so that a bar never stretches because
// another lane needed room.
void Layout(std::vector<Mark>& marks, std::vector<AxisBreak>& breaks, double& right) {
  // (time, 0 for an end or 1 for a start, mark): at one time the ends come
  // first, so that they do not take the room made for the starts.
  std::vector<std::tuple<double, int, size_t>> events;
  for (size_t i = 0; i < marks.size(); ++i) {
    events.emplace_back(marks[i].t0, 1, i);
    if (marks[i].t1 > marks[i].t0) events.emplace_back(marks[i].t1, 0, i);
  }
  std::sort(events.begin(), events.end());
  std::array<double, kLanes> last_start;
  last_start.fill(-1e9);
  double x = kLeft;
  right = kLeft;
  double previous = events.empty() ? 0 : std::get<0>(events.front());
  size_t open = 0;  // marks begun and not yet ended: no cut through them
  for (const auto& [t, start, index] : events) {
    const double elapsed = t - previous;
    previous = t;
    if (elapsed > kBreakSeconds && open == 0) {
      breaks.push_back({x + kBreakWidth / 2, elapsed});
      x += kBreakWidth;
    } else {
      x += elapsed * kPixelsPerSecond;
    }
    Mark& mark = marks[index];
    if (start == 1) {
      double& lane = last_start[static_cast<size_t>(mark.lane)];
      x = std::max(x, lane + kMinSpacing);
      mark.x0 = lane = x;
      mark.x1 = x + mark.min_width;
      if (mark.t1 > mark.t0) ++open;
    } else {
      mark.x1 = std::max(x, mark.x0 + mark.min_width);
      --open;
    }
    right = std::max(right, mark.x1);
  }
}

// Places labels in rows so that they do not overlap; returns the row.
class LabelRows {
 public:
  size_t Place(double x, double width) {
    for (size_t row = 0; row < ends_.size(); ++row) {
      if (x >= ends_[row] + 6) {
        ends_[row] = x + width;
        return row;
      }
    }
    const size_t row = static_cast<size_t>(std::min_element(ends_.begin(), ends_.end()) - ends_.begin());
    ends_[row] = x + width;
    return row;
  }

 private:
  std::array<double, 3> ends_{-1e9, -1e9, -1e9};
};

}  // namespace

std::string RenderTimeline(const Recording& recording, double gap_seconds, std::string_view title) {
  std::vector<Mark> marks;

  // Requests: every byte that the decoder takes comes out again, in order,
  // in exactly one item, so an item's first and last byte give its times.
  FrameDecoder decoder(gap_seconds);
  std::vector<double> in_times;
  size_t accounted = 0;
  std::vector<DecodedItem> items;
  bool have_request = false;
  double request_end = 0;
  std::vector<TimedByte> answer;
  std::vector<TimedByte> unread;  // left in the reader's queue
  std::vector<size_t> unread_owner;
  const auto finish_answer = [&]() {
    if (answer.empty() && !have_request) return;
    const std::vector<size_t> owner = AddAnswerMarks(answer, marks);
    if (have_request) AddWaitMarks(request_end, answer, owner, unread, unread_owner, marks);
    answer.clear();
  };
  const auto take_items = [&]() {
    for (const DecodedItem& item : items) {
      const Bytes& bytes = std::visit([](const auto& decoded) -> const Bytes& { return decoded.bytes; }, item);
      if (bytes.empty()) continue;
      const double t0 = in_times[accounted];
      const double t1 = in_times[accounted + bytes.size() - 1];
      accounted += bytes.size();
      if (const auto* frame = std::get_if<RequestFrame>(&item)) {
        finish_answer();
        const uint8_t code = frame->command[0];
        Mark mark = MakeMark(Lane::kRequest, t0, t1, "request", std::to_string(frame->seq) + " " + ByteCode(code),
                             "seq " + std::to_string(frame->seq) + " at " + Seconds(t0) + ": \"" +
                                 ShowCommandText(frame->command) + "\"",
                             "#4a78c8");
        mark.seq = std::to_string(frame->seq);
        mark.code = ShowText(&code, 1);
        mark.min_width = 14;
        marks.push_back(mark);
        have_request = true;
        request_end = t1;
      } else if (const auto* bad = std::get_if<BadFrame>(&item)) {
        marks.push_back(
            MakeMark(Lane::kRequest, t0, t1, "bad-frame", "bad frame", "bad frame: " + bad->reason, "#d23c3c"));
      } else {
        marks.push_back(MakeMark(Lane::kRequest, t0, t1, "stray", std::to_string(bytes.size()) + " B stray",
                                 "bytes outside a frame: " + ShowStrayHex(bytes), "#a0a0a0"));
      }
    }
    items.clear();
  };
  for (const RecordedBurst& burst : recording.bursts) {
    decoder.Expire(burst.t, items);
    take_items();
    if (burst.direction == Direction::kIn) {
      for (uint8_t byte : burst.bytes) {
        in_times.push_back(burst.t);
        decoder.Feed(byte, burst.t, items);
        take_items();
      }
    } else {
      for (uint8_t byte : burst.bytes) answer.push_back({byte, burst.t});
    }
  }
  const double last = recording.bursts.empty() ? 0 : recording.bursts.back().t;
  decoder.Expire(last + gap_seconds + 1, items);
  take_items();
  finish_answer();

  std::vector<AxisBreak> breaks;
  double right = kLeft;
  Layout(marks, breaks, right);
  for (Mark& mark : marks) {
    if (mark.anchor) mark.x0 = std::min(mark.x0, marks[*mark.anchor].x0);
  }
  const double width = right + 160;
  constexpr double kHeight = 360;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" + Number(kHeight) +
         "\" viewBox=\"0 0 " + Number(width) + " " + Number(kHeight) +
         "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\">\n";
  svg += "<title>" + Escape(title) + "</title>\n";
  svg +=
      "<rect x=\"0\" y=\"0\" width=\"" + Number(width) + "\" height=\"" + Number(kHeight) + "\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"10\" y=\"20\" font-size=\"13\" font-weight=\"bold\">" + Escape(title) + "</text>\n";

  // Lanes: the mark's top, its height, the first label row and the step
  // between rows (labels above the first lane, below the others).
  struct LaneStyle {
    const char* name;
    double top;
    double height;
    double label;
    double step;
  };
  constexpr LaneStyle kStyles[kLanes] = {
      {"POS → printer", 92, 18, 82, -13},
      {"printer → POS", 142, 18, 174, 13},
      {"POS waits", 222, 12, 248, 13},
  };
  for (const LaneStyle& style : kStyles) {
    svg += "<text x=\"10\" y=\"" + Number(style.top + style.height - 5) + "\" fill=\"#333333\">" + Escape(style.name) +
           "</text>\n";
    svg += "<line x1=\"" + Number(kLeft - 10) + "\" y1=\"" + Number(style.top + style.height / 2) + "\" x2=\"" +
           Number(right + 20) + "\" y2=\"" + Number(style.top + style.height / 2) +
           "\" stroke=\"#e4e4e4\" stroke-width=\"1\"/>\n";
  }

  std::array<LabelRows, kLanes> rows;
  for (const Mark& mark : marks) {
    const LaneStyle& style = kStyles[static_cast<size_t>(mark.lane)];
    const size_t row = rows[static_cast<size_t>(mark.lane)].Place(mark.x0, TextWidth(mark.label));
    svg += "<g class=\"" + mark.kind + "\"";
    if (!mark.seq.empty()) svg += " data-seq=\"" + mark.seq + "\"";
    if (!mark.code.empty()) svg += " data-code=\"" + Escape(mark.code) + "\"";
    svg += " data-t=\"" + std::to_string(mark.t0) + "\">";
    svg += "<title>" + Escape(mark.title) + "</title>";
    svg += "<rect x=\"" + Number(mark.x0) + "\" y=\"" + Number(style.top) + "\" width=\"" +
           Number(std::max(mark.x1 - mark.x0, 2.0)) + "\" height=\"" + Number(style.height) + "\" rx=\"2\" fill=\"" +
           mark.fill + "\"";
    if (mark.kind == "timeout") svg += " stroke=\"#d23c3c\" stroke-dasharray=\"4 3\"";
    svg += "/>";
    svg += "<text x=\"" + Number(mark.x0) + "\" y=\"" + Number(style.label + style.step * static_cast<double>(row)) +
           "\">" + Escape(mark.label) + "</text></g>\n";
  }

  // The axis: a tick and the time at each request, breaks where a long
  // silence was cut.
  constexpr double kAxis = 290;
  svg += "<line x1=\"" + Number(kLeft - 10) + "\" y1=\"" + Number(kAxis) + "\" x2=\"" + Number(right + 20) +
         "\" y2=\"" + Number(kAxis) + "\" stroke=\"#333333\" stroke-width=\"1\"/>\n";
  svg += "<text x=\"10\" y=\"" + Number(kAxis + 4) + "\" fill=\"#333333\">time</text>\n";
  LabelRows tick_rows;
  for (const Mark& mark : marks) {
    if (mark.kind != "request") continue;
    const std::string when = Seconds(mark.t0);
    const size_t row = tick_rows.Place(mark.x0, TextWidth(when));
    svg += "<line x1=\"" + Number(mark.x0) + "\" y1=\"" + Number(kAxis - 4) + "\" x2=\"" + Number(mark.x0) +
           "\" y2=\"" + Number(kAxis + 4) + "\" stroke=\"#333333\"/>";
    svg += "<text x=\"" + Number(mark.x0) + "\" y=\"" + Number(kAxis + 16 + 12 * static_cast<double>(row)) +
           "\" fill=\"#555555\">" + when + "</text>\n";
  }
  for (const AxisBreak& cut : breaks) {
    svg += "<g class=\"axis-break\"><path d=\"M" + Number(cut.x - 6) + " " + Number(kAxis + 6) + " l6 -12 M" +
           Number(cut.x) + " " + Number(kAxis + 6) + " l6 -12\" stroke=\"#333333\" fill=\"none\"/>";
    svg += "<text x=\"" + Number(cut.x - 14) + "\" y=\"" + Number(kAxis - 10) + "\" fill=\"#555555\">+" +
           Seconds(cut.seconds) + "</text></g>\n";
  }

  // Legend.
  constexpr double kLegend = 340;
  struct Key {
    const char* fill;
    const char* text;
  };
  constexpr Key kKeys[] = {{"#4a78c8", "request"},   {"#3c9c4c", "reply"},          {"#b07a2a", "damaged reply"},
                           {"#e3b21f", "SYN"},       {"#d23c3c", "NAK, bad frame"}, {"#8a8a8a", "noise"},
                           {"#f2d98a", "SYN pause"}, {"#f6c4c4", "read time-out"}};
  double x = 10;
  for (const Key& key : kKeys) {
    svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(kLegend - 9) + "\" width=\"10\" height=\"10\" fill=\"" +
           key.fill + "\"/><text x=\"" + Number(x + 14) + "\" y=\"" + Number(kLegend) + "\">" + key.text + "</text>\n";
    x += 14 + TextWidth(key.text) + 18;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace sim
