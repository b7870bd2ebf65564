#include "options.h"

#include <charconv>
#include <string_view>

#include "quote_text.h"

namespace sim {
namespace {

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t min, uint64_t max) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

const char* HelpText() {
  return R"(Usage: kelvora-sim [OPTION]...
       kelvora-sim --replay RECORD.jsonl [OPTION]...
       kelvora-sim --proxy DEVICE [OPTION]...
       kelvora-sim --timeline RECORD.jsonl --svg OUT.svg
Stands in for the fiscal printer: opens a pseudo-terminal, answers the request
frames that arrive on it, logs every command and keeps a journal of the
receipts that they make. It can also answer from a recorded session, sit
between the POS side and a real printer, and draw a recorded session.

The first line on standard output is "READY <device>", the slave side of the
pair; open that device as the printer's serial port. The next lines show how
to map a COM port to it under Wine and natively. SIGINT or SIGTERM stops the
simulator (exit status 0; 3 for a replay that did not match). A valid frame
is answered with a reply that echoes its SEQ and CMD; a bad frame is logged
with the reason and not answered. A bad option exits with 2, a failing pty or
device with 1.

Options:
  --com N            COM port number shown in the Wine command (1 to 255,
                     default 1).             e.g. --com 3
  --log FILE         write the human log to FILE instead of standard error.
                                             e.g. --log sim.log
  --json-log FILE    also write one JSON object a line to FILE, each line
                     flushed at once.        e.g. --json-log events.jsonl
  --journal FILE     write the journal (each receipt as a person reads it,
                     UTF-8) to FILE instead of the human log.
                                             e.g. --journal journal.txt
  --journal-json FILE  also write the journal as one JSON object a line:
                     one per finished receipt, one per command outside a
                     receipt.                e.g. --journal-json receipts.jsonl
  --record FILE      write every byte in both directions with its time to
                     FILE (JSON lines, below). e.g. --record session.jsonl
  --fault RULE       inject a fault; repeatable. RULE is items joined by ';':
                     one or more faults, and each selector at most once.
                                             e.g. --fault 'syn=3'
                                                  --fault 'nak;seq=45'
                                                  --fault 'silent;every=2'
  --script FILE      read fault rules from FILE, one a line, '#' starts a
                     comment; added after the --fault rules given before it.
                                             e.g. --script faults.txt
  --seed N           seed of the garbage bytes (default 1).
                                             e.g. --seed 7
  --slow             pace every byte sent as a 9600 baud 8N1 line does (10
                     bits, about 1.04 ms a byte), and take each received
                     byte as arriving when the line would deliver it.
                                             e.g. --slow --fault 'syn=3'
  --gap MS           a frame silent this long before its ETX is bad
                     (default 200).          e.g. --gap 100
  --status HEX       the six status bytes of every reply (default
                     808182838485); none may be 01, 03, 04, 15 or 16.
                                             e.g. --status 808080808080
  --replay FILE      answer from a record file instead: each request must be
                     the recorded one byte for byte; it gets the recorded
                     answer at the recorded time after it. The first
                     difference of each request is logged ("replay_mismatch"),
                     and "replay_end" says whether the whole session matched.
                     No faults, --status or --seed.
                                             e.g. --replay session.jsonl
  --proxy DEVICE     pass every byte on to a real printer on DEVICE (opened
                     at 9600 baud 8N1, raw) and its answers back, unchanged,
                     while logging, journalling and recording both sides.
                     No faults, --status, --seed or --slow.
                                             e.g. --proxy /dev/ttyUSB0
  --timeline FILE    draw a record file as an SVG picture and exit; needs
                     --svg.                  e.g. --timeline session.jsonl
  --svg FILE         where --timeline writes the picture.
                                             e.g. --svg session.svg
  --help             show this text and exit.

Faults (what to send; combine them, e.g. 'delay=300;syn=2'):
  syn=N          N SYN bytes (0x16) before the reply (a busy printer; the
                 driver gives up at the 21st).      e.g. syn=21
  nak            one NAK (0x15) and nothing else.   e.g. nak
  silent         nothing at all.                    e.g. silent
  raw=HEX        exactly these bytes instead of the reply.
                                                    e.g. raw=01262538
  nosep          the reply without its 0x04 separator.
                                                    e.g. nosep;every=3
  truncate=N     only the first N bytes of the reply.
                                                    e.g. truncate=8
  garbage=N      N random bytes before the reply, never 01 03 04 15 16
                 (line noise); see --seed.          e.g. garbage=5
  delay=MS       wait MS milliseconds before answering.
                                                    e.g. delay=800
Selectors (which commands; none means every command):
  every=K        every K-th valid frame, counted from 1 since the start.
  seq=N          frames with this SEQ, decimal or 0x hex.
                                                    e.g. seq=0x2d
When several rules apply to one command, each part of the answer (delay,
garbage, syn, and the reply or what replaces it) comes from the last rule
that sets it; garbage and SYN bytes also precede nak, silent and raw.

Replies: SOH LEN SEQ CMD DATA 04 S1..S6 05 K3 K2 K1 K0 ETX, where LEN is 0x20
plus the bytes from LEN through 05, the check characters are those of a
request over the same bytes, and S1..S6 are the --status bytes. DATA is the
receipt number as four digits ("0001") for an opening ("0", "U") or a
closing ("8", "V"), empty for every other command. A reply due while no client
holds the port is lost, as on a serial line, and logged as "dropped".

Journal: openings "0" (regular) and "U" (storno) start a receipt; item lines
"1", payment lines "5Платил \tD..", "5Платил \tP..", "5Платил\t" (nothing
paid) and the refund total "5Вратено\t" fill it; "8" and "V" close it. Each
item shows its texts, tax group, price × quantity = amount and discount;
the total adds up the printed items exactly. A discount is shown as sent and
left out of the amounts. A command that the printer did not answer with a
reply is marked "not printed" and left out of the total. Other commands
show raw. The operator password shows as "****" in the journal, the human
log and the JSON log's "text"; hex fields and the record file keep the
bytes as sent.

JSON log, one object a line, "t" in seconds since the start:
  {"event":"frame","t":..,"n":..,"seq":..,"code":"..","data_hex":"..",
   "text":"..","command_hex":"..","valid":true,"answer":"..",
   "answer_hex":"..","delay_ms":..,"line":{"baud":9600,"csize":8,
   "cstopb":false,"parenb":false,"ixon":false,"ixoff":false,
   "crtscts":false,"raw":true,"vmin":0,"vtime":5}}
  {"event":"bad_frame","t":..,"reason":"..","bytes_hex":".."}
  {"event":"stray","t":..,"bytes_hex":".."}
  {"event":"opened","t":..}   {"event":"closed","t":..}
  {"event":"dropped","t":..,"bytes_hex":".."}
  {"event":"replay_mismatch","t":..,"request":..,"seq":..,"offset":..,
   "got":"41","expected":"42","reason":".."}
  {"event":"replay_end","t":..,"matched":true,"recorded":..,"received":..,
   "mismatches":..}
  {"event":"printer_bytes","t":..,"bytes_hex":".."}   (proxy: unasked)

Record file, one object a line: first
  {"format":"kelvora-sim-record","version":1,"mode":"simulate","start":".."}
then one line for each read or write:
  {"t":0.012345,"dir":"in","hex":"01242538053030383603"}
"in" is from the POS side, "out" from the printer.

Examples:
  kelvora-sim --json-log events.jsonl --fault 'syn=3;every=2' --fault 'nak;seq=37'
  kelvora-sim --journal journal.txt --journal-json receipts.jsonl --record session.jsonl
  kelvora-sim --replay session.jsonl --json-log replay.jsonl
  kelvora-sim --proxy /dev/ttyS0 --journal journal.txt --record shop.jsonl
  kelvora-sim --timeline session.jsonl --svg session.svg
)";
}

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options options;
  bool printer_options = false;  // --status or --seed: only the simulated printer has them
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      inline_value = arg.substr(equals + 1);
    }
    auto value = [&]() -> std::optional<std::string_view> {
      if (inline_value) return inline_value;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      error = std::string(name) + " needs a value (see --help)";
      return std::nullopt;
    };
    auto number = [&](uint64_t min, uint64_t max) -> std::optional<uint64_t> {
      std::optional<std::string_view> text = value();
      if (!text) return std::nullopt;
      std::optional<uint64_t> n = ParseUnsigned(*text, min, max);
      if (!n) {
        error = std::string(name) + " needs a number from " + std::to_string(min) + " to " + std::to_string(max) +
                ", not '" + quote_text::SafeText(*text) + "'";
      }
      return n;
    };

    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--slow") {
      options.slow = true;
    } else if (name == "--com") {
      auto n = number(1, 255);
      if (!n) return std::nullopt;
      options.com = static_cast<int>(*n);
    } else if (name == "--seed") {
      auto n = number(0, UINT32_MAX);
      if (!n) return std::nullopt;
      options.seed = static_cast<uint32_t>(*n);
      printer_options = true;
    } else if (name == "--gap") {
      auto n = number(1, 60000);
      if (!n) return std::nullopt;
      options.gap_ms = static_cast<uint32_t>(*n);
    } else if (name == "--log" || name == "--json-log" || name == "--journal" || name == "--journal-json" ||
               name == "--record" || name == "--svg") {
      auto text = value();
      if (!text) return std::nullopt;
      if (text->empty()) {
        error = std::string(name) + " needs a file name";
        return std::nullopt;
      }
      std::string& path = name == "--log"            ? options.log_path
                          : name == "--json-log"     ? options.json_log_path
                          : name == "--journal"      ? options.journal_path
                          : name == "--journal-json" ? options.journal_json_path
                          : name == "--record"       ? options.record_path
                                                     : options.svg_path;
      path = std::string(*text);
    } else if (name == "--replay" || name == "--proxy" || name == "--timeline") {
      auto text = value();
      if (!text) return std::nullopt;
      const Options::Mode mode = name == "--replay"  ? Options::Mode::kReplay
                                 : name == "--proxy" ? Options::Mode::kProxy
                                                     : Options::Mode::kTimeline;
      if (options.mode != Options::Mode::kSimulate && options.mode != mode) {
        error = "--replay, --proxy and --timeline exclude each other";
        return std::nullopt;
      }
      if (text->empty()) {
        error = std::string(name) + " needs a file name";
        return std::nullopt;
      }
      options.mode = mode;
      (mode == Options::Mode::kReplay  ? options.replay_path
       : mode == Options::Mode::kProxy ? options.proxy_device
                                       : options.timeline_path) = std::string(*text);
    } else if (name == "--fault") {
      auto text = value();
      if (!text) return std::nullopt;
      std::optional<FaultRule> rule = ParseFaultRule(*text, error);
      if (!rule) return std::nullopt;
      options.faults.Add(std::move(*rule));
    } else if (name == "--script") {
      auto text = value();
      if (!text || !LoadFaultScript(std::string(*text), options.faults, error)) return std::nullopt;
    } else if (name == "--status") {
      auto text = value();
      if (!text) return std::nullopt;
      std::optional<Bytes> bytes = ParseHex(*text);
      if (!bytes || bytes->size() != options.status.size()) {
        error = "--status needs six bytes in hexadecimal, as in --status 808080808080";
        return std::nullopt;
      }
      for (size_t k = 0; k < bytes->size(); ++k) {
        if (wire::IsReaderControlByte((*bytes)[k])) {
          error = "--status must not hold 01, 03, 04, 15 or 16: the reply reader acts on them";
          return std::nullopt;
        }
        options.status[k] = (*bytes)[k];
      }
      printer_options = true;
    } else {
      error = "unknown option '" + quote_text::SafeText(arg) + "' (see --help)";
      return std::nullopt;
    }
  }
  if (options.help) return options;

  const bool answers_itself = options.mode == Options::Mode::kSimulate;
  const char* mode_name = options.mode == Options::Mode::kReplay ? "--replay" : "--proxy";
  if (options.mode == Options::Mode::kTimeline) {
    if (options.svg_path.empty()) {
      error = "--timeline needs --svg FILE for the picture";
      return std::nullopt;
    }
  } else if (!options.svg_path.empty()) {
    error = "--svg goes with --timeline";
    return std::nullopt;
  } else if (!answers_itself && (!options.faults.Empty() || printer_options)) {
    error = std::string(mode_name) + " answers with the bytes of " +
            (options.mode == Options::Mode::kReplay ? "the recording" : "the real printer") +
            ": --fault, --script, --status and --seed do not apply";
    return std::nullopt;
  } else if (options.mode == Options::Mode::kProxy && options.slow) {
    error = "--proxy passes bytes at the real line's pace: --slow does not apply";
    return std::nullopt;
  }
  return options;
}

}  // namespace sim
