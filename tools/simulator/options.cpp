#include "options.h"

#include <charconv>
#include <string_view>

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
Stands in for the fiscal printer: opens a pseudo-terminal, answers the request
frames that arrive on it and logs every command.

The first line on standard output is "READY <device>", the slave side of the
pair; open that device as the printer's serial port. The next lines show how
to map a COM port to it under Wine and natively. SIGINT or SIGTERM stops the
simulator (exit status 0). A valid frame is answered with a reply that echoes
its SEQ and CMD; a bad frame is logged with the reason and not answered.

Options:
  --com N            COM port number shown in the Wine command (1 to 255,
                     default 1).             e.g. --com 3
  --log FILE         write the human log to FILE instead of standard error.
                                             e.g. --log sim.log
  --json-log FILE    also write one JSON object a line to FILE, each line
                     flushed at once.        e.g. --json-log events.jsonl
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

JSON log, one object a line, "t" in seconds since the start:
  {"event":"frame","t":..,"n":..,"seq":..,"code":"..","data_hex":"..",
   "text":"..","command_hex":"..","valid":true,"answer":"..",
   "answer_hex":"..","delay_ms":..,"line":{"baud":9600,"csize":8,
   "cstopb":false,"parenb":false,"ixon":false,"ixoff":false,
   "crtscts":false,"vmin":0,"vtime":5}}
  {"event":"bad_frame","t":..,"reason":"..","bytes_hex":".."}
  {"event":"stray","t":..,"bytes_hex":".."}
  {"event":"opened","t":..}   {"event":"closed","t":..}
  {"event":"dropped","t":..,"bytes_hex":".."}

Example:
  kelvora-sim --json-log events.jsonl --fault 'syn=3;every=2' --fault 'nak;seq=37'
)";
}

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options options;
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
                ", not '" + std::string(*text) + "'";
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
    } else if (name == "--gap") {
      auto n = number(1, 60000);
      if (!n) return std::nullopt;
      options.gap_ms = static_cast<uint32_t>(*n);
    } else if (name == "--log" || name == "--json-log") {
      auto text = value();
      if (!text) return std::nullopt;
      (name == "--log" ? options.log_path : options.json_log_path) = std::string(*text);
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
        if (IsReaderControlByte((*bytes)[k])) {
          error = "--status must not hold 01, 03, 04, 15 or 16: the reply reader acts on them";
          return std::nullopt;
        }
        options.status[k] = (*bytes)[k];
      }
    } else {
      error = "unknown option '" + std::string(arg) + "' (see --help)";
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace sim
