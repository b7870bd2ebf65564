/*
 * Turns the command line into an Options value, or into one error message for the caller to print.
 * ParseOptions walks the arguments once through getopt_long and checks and stores each value as it
 * comes, mostly through three small lambdas that share the current option's name and text. Rules
 * about which options go together, apart from --replay against --proxy, wait until the walk is
 * over, because options may come in any order. A failing step sets the error itself, and the
 * function then returns nothing.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "quote_text.h"

namespace sim {
namespace {

// Writes to the status only after both checks have passed, so a refused value leaves the default
// in place. The text 808080808080 is twelve digits and gives six bytes of 0x80.
bool ParseStatus(std::string_view text, StatusBytes& status, std::string& error) {
  std::optional<Bytes> bytes = ParseHex(text);
  if (!bytes || bytes->size() != status.size()) {
    error = "--status needs six bytes in hexadecimal, as in --status 808080808080";
    return false;
  }
  // These bytes have a meaning of their own to whoever reads the reply, so one inside the status
  // would be taken for part of the framing.
  if (std::any_of(bytes->begin(), bytes->end(), wire::IsReaderControlByte)) {
    error = "--status must not hold " + ReaderControlBytesText(", ", " or ") + ": the reply reader acts on them";
    return false;
  }
  std::copy(bytes->begin(), bytes->end(), status.begin());
  return true;
}

}  // namespace

// Written by hand: option names, ranges and defaults here are not derived from the table in
// ParseOptions or from Options, so a change there needs one here too. In this raw string a closing
// parenthesis directly followed by a double quote would end the text.
const char* HelpText() {
  return R"(Usage: kelvora-sim [OPTION]...
       kelvora-sim --replay RECORD.jsonl [OPTION]...
       kelvora-sim --proxy DEVICE [OPTION]...
Stands in for the fiscal printer on a pseudo-terminal: answers the request
frames that arrive on it, logs every command and keeps a journal of the
receipts that they make; or answers from a recorded session, or sits between
the POS side and a real printer.

The first line on standard output is "READY <device>": open that device as the
printer's serial port; the next lines map a COM port to it under Wine and
natively. SIGINT or SIGTERM stops it (exit status 0; 3 for a replay that did
not match). A bad option exits with 2, a failing pty, device or output file
with 1.

Options:
  --com N              COM number shown in the Wine and native lines (1 to
                       255, default 1)
  --log FILE           the human log to FILE instead of standard error
  --json-log FILE      one JSON object a line to FILE, each flushed at once
  --journal FILE       the journal (each receipt as a person reads it, UTF-8)
                       to FILE instead of the human log
  --journal-json FILE  the journal as JSON lines: one per finished receipt,
                       one per command outside a receipt
  --record FILE        every byte both ways with its time, as JSON lines after
                       a "kelvora-sim-record" header
  --fault RULE         inject a fault; repeatable (below)
  --script FILE        fault rules from FILE, one a line, '#' starts a
                       comment; added after the --fault rules before it
  --seed N             seed of the garbage bytes (default 1)
  --slow               pace the line as 9600 baud 8N1 does (about 1.04 ms a
                       byte), both ways
  --gap MS             a frame silent this long before its ETX is bad
                       (default 200)
  --status HEX         the six status bytes of every reply (default
                       808182838485); none may be 01, 03, 04, 15 or 16
  --replay FILE        answer from a record file: each request must be the
                       recorded one byte for byte, and gets the recorded
                       answer at the recorded time after it; the JSON log
                       has a "replay_mismatch" for each request that differs
                       and a "replay_end" that says whether all matched
  --proxy DEVICE       pass every byte on to a real printer on DEVICE (9600
                       baud 8N1, raw) and its answers back, unchanged
  --help, --version    show this text, or the version, and exit
--replay and --proxy exclude each other and take no faults, --script,
--status or --seed; --proxy takes no --slow.

A fault RULE is items joined by ';': one or more faults, and each selector at
most once, e.g. 'syn=3', 'nak;seq=45', 'delay=300;syn=2;every=2'.
  syn=N          N SYN bytes (0x16) before the reply
  nak            one NAK (0x15) and nothing else
  silent         nothing at all
  raw=HEX        exactly these bytes instead of the reply
  nosep          the reply without its 0x04 separator
  truncate=N     only the first N bytes of the reply
  garbage=N      N random bytes (see --seed) before the reply, never 01 03 04
                 15 16
  delay=MS       wait MS milliseconds before answering
  every=K        selector: every K-th valid frame, counted from 1
  seq=N          selector: frames with this SEQ, decimal or 0x hex
No selector: every command. When several rules apply to one command, each
part of the answer (delay, garbage, syn, and the reply or what replaces it)
comes from the last rule that sets it.

The frames, the faults, the journal, the JSON log, the record file, replay
and proxy are described in tools/simulator/README.md.

Examples:
  kelvora-sim --json-log events.jsonl --fault 'syn=3;every=2' --fault 'nak;seq=37'
  kelvora-sim --journal journal.txt --journal-json receipts.jsonl --record session.jsonl
  kelvora-sim --replay session.jsonl --json-log replay.jsonl
  kelvora-sim --proxy /dev/ttyS0 --journal journal.txt --record shop.jsonl
)";
}

// On failure returns nothing and leaves the reason in the error; it prints nothing itself. Options
// that were not given keep the defaults of Options.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  // Numbered from 256 so that no identifier meets a character that getopt_long can return, such as
  // 'h', '?' or ':'.
  enum Id {
    kCom = 256, kLog, kJsonLog, kJournal, kJournalJson, kRecord, kFault, kScript, kSeed, kSlow, kGap, kStatus,
    kReplay, kProxy, kVersion,
  };
  // The last entry, all null and zero, marks the end of the table for getopt_long and must stay
  // last.
  static const option kLong[] = {
      {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion},
      {"com", required_argument, nullptr, kCom},
      {"log", required_argument, nullptr, kLog},    {"json-log", required_argument, nullptr, kJsonLog},
      {"journal", required_argument, nullptr, kJournal},
      {"journal-json", required_argument, nullptr, kJournalJson},
      {"record", required_argument, nullptr, kRecord}, {"fault", required_argument, nullptr, kFault},
      {"script", required_argument, nullptr, kScript}, {"seed", required_argument, nullptr, kSeed},
      {"slow", no_argument, nullptr, kSlow},        {"gap", required_argument, nullptr, kGap},
      {"status", required_argument, nullptr, kStatus}, {"replay", required_argument, nullptr, kReplay},
      {"proxy", required_argument, nullptr, kProxy}, {nullptr, 0, nullptr, 0},
  };
  Options options;
  // Kept apart because a value equal to the default leaves no trace in the options: --seed 1
  // beside --replay is refused as well.
  bool printer_options = false;  // --status or --seed: only the simulated printer has them
  optind = 0;  // a full restart of getopt's own state
  opterr = 0;  // the messages below quote what was given safely
  for (;;) {
    int index = -1;
    // The plus sign stops the walk at the first argument that is no option, instead of moving such
    // arguments to the end. The colon after it makes a missing value come back as ':' and not as
    // '?', so the two get different messages. An unambiguous beginning of a long name is accepted
    // too: --rep is taken as --replay, and messages then show the full name.
    const int id = getopt_long(argc, argv, "+:h", kLong, &index);
    if (id == -1) break;
    // The option as given, for messages: "--com", not "--com=0".
    std::string name = index >= 0 ? std::string("--") + kLong[index].name : quote_text::SafeText(argv[optind - 1]);
    // A flag that is given a value, such as --slow=1, is also reported here.
    if (id == '?') {
      error = "unknown option '" + quote_text::SafeText(argv[optind - 1]) + "' (see --help)";
      return std::nullopt;
    }
    if (id == ':') {
      error = quote_text::SafeText(argv[optind - 1]) + " needs a value (see --help)";
      return std::nullopt;
    }
    // A flag leaves optarg null, and a string_view must not be built from a null pointer.
    const std::string_view text = optarg ? optarg : "";
    // Parses the value and stores it in a field of whatever integer type it is given. The cast
    // does not check anything, so max must fit that type. The upper limit goes to ParseUnsigned
    // and the lower one is compared here: --com 0 gives "--com needs a number from 1 to 255, not
    // '0'".
    const auto number = [&](uint64_t min, uint64_t max, auto& into) {
      const std::optional<uint64_t> n = ParseUnsigned(text, max, false);
      if (!n || *n < min) {
        error = name + " needs a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                quote_text::SafeText(text) + "'";
        return false;
      }
      into = static_cast<std::remove_reference_t<decltype(into)>>(*n);
      return true;
    };
    // An empty name, as in --log=, has to be refused: an empty path later stands for an option
    // that was not given, and the output would silently be left out.
    const auto path = [&](std::string& into) {
      if (text.empty()) error = name + " needs a file name";
      into = std::string(text);
      return !text.empty();
    };
    // Chooses replay or proxy and stores its file or device. Naming the other mode afterwards
    // fails in either order, while the same option given twice is accepted and the last path
    // counts.
    const auto mode = [&](Options::Mode chosen, std::string& into) {
      if (options.mode != Options::Mode::kSimulate && options.mode != chosen) {
        error = "--replay and --proxy exclude each other";
        return false;
      }
      options.mode = chosen;
      return path(into);
    };
    bool ok = true;
    switch (id) {
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      case kSlow: options.slow = true; break;
      case kCom: ok = number(1, 255, options.com); break;
      case kSeed: ok = number(0, UINT32_MAX, options.seed); printer_options = true; break;
      // Milliseconds, at most one minute; a gap of 0 is refused.
      case kGap: ok = number(1, 60000, options.gap_ms); break;
      case kLog: ok = path(options.log_path); break;
      case kJsonLog: ok = path(options.json_log_path); break;
      case kJournal: ok = path(options.roll_path); break;
      case kJournalJson: ok = path(options.roll_json_path); break;
      case kRecord: ok = path(options.record_path); break;
      case kReplay: ok = mode(Options::Mode::kReplay, options.replay_path); break;
      case kProxy: ok = mode(Options::Mode::kProxy, options.proxy_device); break;
      case kFault: {
        std::optional<FaultRule> rule = ParseFaultRule(text, error);
        ok = rule.has_value();
        // Rules keep the order of the command line, which matters because the last rule to set a
        // part of the answer wins.
        if (ok) options.faults.push_back(std::move(*rule));
        break;
      }
      // Gets the same list as --fault, so the script's rules take their place in order: --fault A,
      // --script F, --fault B gives A, the rules of F, then B.
      case kScript: ok = LoadFaultScript(std::string(text), options.faults, error); break;
      case kStatus: ok = ParseStatus(text, options.status, error); printer_options = true; break;
    }
    // The step that failed has already written its reason, so nothing is added here.
    if (!ok) return std::nullopt;
  }
  // Something is left when the walk stopped at an argument that is no option, or when arguments
  // follow a bare "--". No such argument has a use, so the first one is reported.
  if (optind < argc) {
    error = "unknown option '" + quote_text::SafeText(argv[optind]) + "' (see --help)";
    return std::nullopt;
  }
  // The rules below concern only replay and proxy. A request for help passes them by, so --replay
  // FILE --seed 1 --help still shows the help.
  if (options.help || options.mode == Options::Mode::kSimulate) return options;
  const bool replay = options.mode == Options::Mode::kReplay;
  // Both modes send bytes that come from elsewhere, so a fault, status or seed would have no
  // effect; refusing them tells the user so instead of ignoring them.
  if (!options.faults.empty() || printer_options) {
    error = std::string(replay ? "--replay" : "--proxy") + " answers with the bytes of " +
            (replay ? "the recording" : "the real printer") + ": --fault, --script, --status and --seed do not apply";
    return std::nullopt;
  }
  // Only proxy refuses this: there the real line sets the pace, whereas a replay may still be
  // slowed.
  if (!replay && options.slow) {
    error = "--proxy passes bytes at the real line's pace: --slow does not apply";
    return std::nullopt;
  }
  return options;
}

}  // namespace sim
