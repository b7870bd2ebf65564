// kelvora-send: sends one command to the printer through the link library
// and prints what came back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "hex_text.h"
#include "kelvora_version.h"
#include "quote_text.h"
#include "tamblin.h"
#include "text_rules.h"
#include "wire.h"

namespace {

// The process exit statuses, which the usage text also lists by number, so the two must change
// together. --help and --version return kExitAnswered as well, although nothing is sent.
constexpr int kExitAnswered = 0;
constexpr int kExitNotAnswered = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitPortNotOpened = 3;

// The name of a control byte that the reply reader acts on, and what it
// makes of it.
struct ReaderControl {
  const char* name;
  const char* meaning;
};

// Both texts are fragments that callers set into their own sentences, hence the lower case and the
// missing full stops. The default keeps those sentences whole for a byte that
// wire::IsUsableSequenceByte refuses but no case here names.
ReaderControl ReaderControlOf(uint8_t byte) {
  switch (byte) {
    case wire::kSoh: return {"SOH", "the start of a reply"};
    case wire::kEtx: return {"ETX", "the end of the reply"};
    case wire::kSeparator: return {"the separator", "the end of the data field"};
    case wire::kNak: return {"NAK", "which it drops"};
    case wire::kSyn: return {"SYN", "a busy printer, which it drops"};
    default: return {"a control byte", "which it acts on"};
  }
}

// "1, 3, 4, 21 and 22 for SOH, ETX, the separator, NAK and SYN": the --seq
// values whose byte the reply reader acts on.
std::string UnusableSequenceNumbers() {
  std::string numbers, names;
  int left = 0;
  // A first pass only counts the refused values, so that the second can tell when it has reached
  // the last one and join it with "and" instead of a comma.
  for (int seq = 1; seq <= 255; ++seq) left += wire::IsUsableSequenceByte(static_cast<uint8_t>(seq)) ? 0 : 1;
  for (int seq = 1; seq <= 255; ++seq) {
    const auto byte = static_cast<uint8_t>(seq);
    if (wire::IsUsableSequenceByte(byte)) continue;
    --left;
    // Chosen once, before either list grows, so that numbers and names get the same joints and
    // stay in step. With five refused values, the first gets no joint, the next three a comma, and
    // the fifth, which brings left to 0, gets " and ".
    const char* joint = numbers.empty() ? "" : left == 0 ? " and " : ", ";
    numbers += joint + std::to_string(seq);
    names += joint + std::string(ReaderControlOf(byte).name);
  }
  return numbers + " for " + names;
}

// Goes to stdout when help was asked for and to stderr when the arguments were wrong. The command
// limit and the refused sequence numbers are taken from wire, so the text follows a change there.
void Usage(std::FILE* to) {
  const std::string usage =
      "usage: kelvora-send [--port N] [--seq N] [--force] [--hex] COMMAND\n"
      "       kelvora-send --help | --version\n"
      "\n"
      "Opens COM<N> (1 to 255, default 1), sends COMMAND (its code byte, then its\n"
      "data; 1 to " + std::to_string(wire::kMaxCommandText) +
      " bytes) framed with sequence number --seq (1 to 255, default\n"
      "45), waits for the reply and\n"
      "prints the result of WriteCommand (0 answered, -1 not) with the reply's\n"
      "data field and six status bytes in hexadecimal.\n"
      "\n"
      "  --hex      COMMAND is given as hexadecimal bytes, e.g. 35cfebe0f2e8eb09\n"
      "  --force    send even a --seq that the reply reader would misread: the\n"
      "             printer echoes SEQ in its reply, and the reader takes\n"
      "             " + UnusableSequenceNumbers() + ",\n"
      "             so the reply comes out cut or stretched\n"
      "  COMMAND    otherwise taken as it is; \\t stands for a tab\n"
      "\n"
      "Exit status: 0 answered, 1 not answered, 2 bad arguments (a --seq that the\n"
      "reader would misread, without --force), 3 port not opened.\n"
      "example: kelvora-send --port 1 --seq 37 8\n";
  std::fputs(usage.c_str(), to);
}

void Complain(const std::string& message) { std::fprintf(stderr, "kelvora-send: %s\n", message.c_str()); }

// A decimal number from 1 to 255, the range of a port number and of a
// sequence byte: anything else would reach the line as another value.
bool ParseByteNumber(const char* option, std::string_view text, int* out) {
  const std::optional<uint64_t> value = text_rules::ParseDecimal(text, {.low = 1, .high = 255});
  if (!value) {
    Complain(std::string(option) + " must be a number from 1 to 255, not " + quote_text::Quoted(text));
    return false;
  }
  *out = static_cast<int>(*value);
  return true;
}

// Writes the command bytes into `out` (size bytes); false when malformed.
bool ParseCommand(const char* text, bool hex, char* out, size_t size) {
  size_t n = 0;
  while (*text != 0) {
    int byte;
    if (hex) {
      const int hi = hex_text::HexDigitValue(text[0]);
      // The second digit is looked at only after a valid first one. With an odd number of digits
      // text[1] is the terminating zero, which is no digit, so "35c" is refused rather than read
      // past its end.
      const int lo = hi < 0 ? -1 : hex_text::HexDigitValue(text[1]);
      if (lo < 0) return false;
      // For example "cf" gives 12 * 16 + 15 = 207, the byte 0xCF.
      byte = hi * 16 + lo;
      text += 2;
    } else if (text[0] == '\\' && text[1] == 't') {
      // Only a backslash followed by t is replaced; any other backslash is sent as it stands.
      byte = '\t';
      text += 2;
    } else {
      // The cast keeps bytes above 0x7F in the range 128 to 255, as the hexadecimal branch yields
      // them, where char is signed.
      byte = static_cast<unsigned char>(*text++);
    }
    // The command is handed on as a zero-terminated string without a length, so a zero byte inside
    // would cut it short. One place stays free for the terminator: a size of 5 takes four bytes
    // and refuses the fifth.
    if (byte == 0 || n + 1 >= size) return false;
    out[n++] = static_cast<char>(byte);
  }
  out[n] = 0;
  return n > 0;
}

void PrintHex(const char* label, const char* bytes, size_t n) {
  const std::string hex = hex_text::FormatHexBytes(reinterpret_cast<const uint8_t*>(bytes), n);
  std::printf("%s%s\n", label, hex.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int port = 1, seq = 45;
  bool hex = false, force = false;
  const char* command = nullptr;
  int i = 1;
  // The command is only remembered here and parsed after the loop, so --hex and --force work on
  // either side of it.
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      Usage(stdout);
      return kExitAnswered;
    } else if (argument == "--version") {
      std::fputs("kelvora-send " KELVORA_VERSION "\n", stdout);
      return kExitAnswered;
    } else if (argument == "--port" && i + 1 < argc) {
      if (!ParseByteNumber("--port", argv[++i], &port)) return kExitBadArguments;
    } else if (argument == "--seq" && i + 1 < argc) {
      if (!ParseByteNumber("--seq", argv[++i], &seq)) return kExitBadArguments;
    } else if (argument == "--hex") {
      hex = true;
    } else if (argument == "--force") {
      // An empty argument counts as the command and is refused later by ParseCommand. One that
      // begins with a minus sign never does; such a command can be given with --hex, its first
      // byte as 2d.
      force = true;
    } else if (command == nullptr && (argument.empty() || argument.front() != '-')) {
      command = argv[i];
    } else {
      // Reached by an unknown option, a second command, or --port or --seq without a value.
      // Leaving early keeps i below argc, which is how the test after the loop notices.
      break;
    }
  }
  if (i < argc || command == nullptr) {
    Usage(stderr);
    return kExitBadArguments;
  }
  char text[wire::kMaxCommandText + 1];
  if (!ParseCommand(command, hex, text, sizeof text)) {
    Complain("the command is empty, malformed, longer than " + std::to_string(wire::kMaxCommandText) +
             " bytes or holds a zero byte");
    return kExitBadArguments;
  }
  const auto seq_byte = static_cast<uint8_t>(seq);
  // Tested before the port is opened, so a refused number leaves the line untouched.
  if (!wire::IsUsableSequenceByte(seq_byte) && !force) {
    const std::string hex_byte = "0x" + hex_text::FormatHex(seq_byte, 2);
    const ReaderControl control = ReaderControlOf(seq_byte);
    Complain("--seq " + std::to_string(seq) + " is not sent: the printer echoes SEQ in its reply, and the reply " +
             "reader would take its byte " + hex_byte + " for " + control.name + " (" + control.meaning +
             ") and cut or stretch the reply; --force sends it anyway");
    return kExitBadArguments;
  }

  // Zeroed so that both areas have defined contents whatever the call writes.
  char data[wire::kReceiveArea] = {};
  char status[wire::kReceiveArea] = {};
  const int32_t handle = InitComm(port);
  if (handle == 0) return kExitPortNotOpened;
  const int32_t result = WriteCommand(handle, seq, text, data, status);
  // Closed before the result is looked at, so the port is released whether or not the printer
  // answered.
  CloseComm(handle);

  std::printf("result %d\n", static_cast<int>(result));
  if (result == 0) {
    // The data field is measured up to its first zero byte, while the status has a fixed length
    // and is printed whole, zero bytes included.
    PrintHex("data ", data, std::strlen(data));
    PrintHex("status ", status, wire::kStatusBytes);
  }
  return result == 0 ? kExitAnswered : kExitNotAnswered;
}
