// kelvora-print: prints one receipt described in a JSON file through the
// receipt library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "console.h"
#include "dry_run.h"
#include "kelvora_version.h"
#include "library_call.h"
#include "quote_text.h"
#include "receipt_document.h"

namespace {

constexpr int kExitPrinted = 0;
constexpr int kExitInternalFailure = 1;
constexpr int kExitRefused = 2;

// A receipt is a few kilobytes; a larger file is not one.
constexpr size_t kMaxFileSize = size_t{1} << 20;

// The port range, the four decimals and the exit codes are written out here by hand; nothing ties
// them to the constants and checks in the code, so change both together.
constexpr const char* kUsage =
    "usage: kelvora-print [--port N] [--dry-run] RECEIPT.json\n"
    "       kelvora-print --help | --version\n"
    "\n"
    "Prints the receipt that RECEIPT.json describes through the receipt library:\n"
    "a regular receipt with its payments, or a storno (refund) receipt. The whole\n"
    "file is checked first; a receipt with any error is not sent at all.\n"
    "\n"
    "  --port N    print on COM<N> (1 to 255) instead of the file's \"port\"\n"
    "  --dry-run   check the file and show the receipt, with the length of each\n"
    "              command for the printer, without printing it\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "A receipt file is UTF-8 JSON; texts are printed in Windows-1251, amounts are\n"
    "strings with at most four decimals:\n"
    "\n"
    "  {\"kind\": \"regular\", \"port\": 1,\n"
    "   \"payments\": {\"P\": \"20.00\", \"D\": \"5.50\"},\n"
    "   \"items\": [{\"text\": \"Tea\", \"text2\": \"green\", \"tax_group\": \"B\",\n"
    "              \"price\": \"12.50\", \"quantity\": \"2\", \"discount\": \"1.00\"}]}\n"
    "\n"
    "  kind       \"regular\" or \"storno\"\n"
    "  port       1 to 255; 1 when left out\n"
    "  payments   regular receipts only, and required there; P and D are 0 when\n"
    "             left out\n"
    "  items      may be empty; per item text2 is \"\" and discount \"0\" when left\n"
    "             out; tax_group is one character or a byte value from 32 to 255,\n"
    "             not a digit, \"-\", \".\", \",\" or \"*\", which would run into the price\n"
    "\n"
    "Exit status: 0 the receipt went to the receipt library (which reports nothing\n"
    "back), or the dry run showed it; 1 an internal failure or output that could\n"
    "not be written, nothing sent; 2 bad arguments or an invalid receipt file,\n"
    "nothing sent.\n";

// Writes by length, with no terminating zero needed. The result of fwrite is dropped here; for
// stdout, Shown finds a failed write afterwards through the stream's error flag.
void Say(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

// The message goes out as it is, so callers pass a path or an argument through SafeText first.
int Refuse(const std::string& message) {
  Say(stderr, "kelvora-print: " + message + "\n");
  return kExitRefused;
}

// What was shown must have reached the output: a dry run that a full disk
// swallowed has shown nothing.
int Shown() {
  // stdout may be buffered, so an error can surface only at the flush; ferror adds a write that
  // failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    Say(stderr, "kelvora-print: the output could not be written\n");
    return kExitInternalFailure;
  }
  return kExitPrinted;
}

int RefuseUsage(const std::string& message) {
  return Refuse(message + " (kelvora-print --help shows the usage)");
}

// unique_ptr skips its deleter for a null pointer, so fclose is not reached when fopen failed.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, or an error message.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
  const std::string shown = quote_text::SafeText(path);
  // Binary mode keeps the bytes as stored: text mode on Windows would turn CR LF into LF and stop
  // at a 0x1A byte.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  char buffer[8192];
  while (true) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    // Tested after each block, so an oversized file is given up at most 8192 bytes past the limit.
    // A file of exactly 1048576 bytes passes: 128 full blocks, then an empty read ends the loop.
    if (content.size() > kMaxFileSize) {
      error = shown + ": larger than " + std::to_string(kMaxFileSize >> 20) + " MiB, not a receipt file";
      return false;
    }
    if (got < sizeof buffer) break;
  }
  // A short read means either end of file or a failure; without this test a partly read file would
  // go on as if complete.
  if (std::ferror(file.get())) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  std::string path;
  bool dry_run = false;
  int32_t port_option = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      Say(stdout, kUsage);
      return Shown();
    } else if (argument == "--version") {
      Say(stdout, "kelvora-print " KELVORA_VERSION "\n");
      return Shown();
    } else if (argument == "--dry-run") {
      dry_run = true;
    } else if (argument == "--port") {
      if (i + 1 >= argc) return RefuseUsage("--port needs a COM port number from 1 to 255");
      port_option = receipt_document::ParsePort(argv[++i]);
      if (port_option == 0) {
        return RefuseUsage("--port " + quote_text::SafeText(argv[i]) + ": not a COM port number from 1 to 255");
      }
    } else if (argument.size() > 1 && argument.front() == '-') {
      return RefuseUsage("unknown option " + quote_text::SafeText(argument));
    } else if (!path.empty()) {
      return RefuseUsage("one receipt file at a time");
    } else {
      path = argument;
    }
  }
  if (path.empty()) return RefuseUsage("no receipt file given");

  std::string content, error;
  if (!ReadWholeFile(path, content, error)) return Refuse(error);
  // Notepad saves "Unicode" as UTF-16; the JSON reader would only see a
  // stray byte in it.
  if (const std::string_view order = print::Utf16ByteOrder(content); !order.empty()) {
    return Refuse(quote_text::SafeText(path) + " is UTF-16 (" + std::string(order) + "); save it as UTF-8");
  }
  receipt_document::Reading reading = receipt_document::ReadReceipt(content);
  if (!reading.error.empty()) return Refuse(quote_text::SafeText(path) + ": " + reading.error);
  receipt_document::Receipt& receipt = reading.receipt;
  if (port_option != 0) receipt.port = port_option;

  if (dry_run) {
    // The commands come only of a receipt that passed the library's check
    // (ReadReceipt made it already, with the same settings).
    const auto checked = receipt_document::CheckedDocument::Check(receipt, receipt_document::CheckSettings(), error);
    if (!checked) return Refuse(quote_text::SafeText(path) + ": " + error);
    Say(stdout, print::DescribeReceipt(checked->receipt()) + print::DescribeCommands(checked->checked()) +
                    "dry run: nothing was sent\n");
    return Shown();
  }
  print::CallReceiptLibrary(receipt);
  return kExitPrinted;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the try block, so it still exists while the handler below writes its message.
  print::Utf8Console console;
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    Say(stderr, std::string("kelvora-print: internal failure, nothing was sent: ") + failure.what() + "\n");
    return kExitInternalFailure;
  }
}
