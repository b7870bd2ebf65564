// kelvora-sim: stands in for the fiscal printer on a pseudo-terminal, answers
// from a recording, or sits between the POS side and a real printer.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "command_text.h"
#include "event_log.h"
#include "hex_text.h"
#include "kelvora_version.h"
#include "options.h"
#include "ports.h"
#include "quote_text.h"
#include "paper_roll.h"
#include "record_file.h"
#include "session.h"

namespace {

// unique_ptr calls this only for a pointer that is not null, so an Output that was never opened
// closes nothing.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Hands the status back so that main can report and leave in one return statement.
int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "kelvora-sim: %s\n", message.c_str());
  return status;
}

// A file that the run writes when its option names one, and its name in
// messages.
struct Output {
  Output(const std::string& option_path, const char* name) : path(option_path), what(name) {}

  // False, with the reason, when the file cannot be written.
  bool Open(std::string& error) {
    // An empty path means that the option was not given: this counts as success, and the Output
    // then tests false, which is how main tells which files are in use.
    if (path.empty()) return true;
    file.reset(std::fopen(path.c_str(), "w"));
    if (!file) error = "cannot write " + quote_text::SafeText(path);
    return static_cast<bool>(file);
  }
  std::FILE* get() const { return file.get(); }
  explicit operator bool() const { return static_cast<bool>(file); }

  // A reference into the Options that main holds, which must therefore outlive the Output.
  const std::string& path;
  const char* what;
  File file;
};

// Sums up the run for the first note in the log. A replay or proxy run names only its source, as
// status, seed and faults belong to the simulated printer.
std::string Describe(const sim::Options& options) {
  if (options.mode == sim::Options::Mode::kReplay) return "answering from " + quote_text::SafeText(options.replay_path);
  if (options.mode == sim::Options::Mode::kProxy) {
    return "passing bytes to the printer on " + quote_text::SafeText(options.proxy_device);
  }
  std::string text = "status " + hex_text::FormatSpacedHexBytes(options.status.data(), options.status.size()) +
                     ", seed " + std::to_string(options.seed) + ", gap " + std::to_string(options.gap_ms) + " ms";
  if (options.slow) text += ", paced at 9600 baud";
  if (options.faults.empty()) return text + ", no faults";
  for (const sim::FaultRule& rule : options.faults) text += ", fault '" + quote_text::SafeText(rule.text) + "'";
  return text;
}

// In the order of Options::Mode.
constexpr const char* kModeNames[] = {"simulate", "replay", "proxy"};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<sim::Options> options = sim::ParseOptions(argc, argv, error);
  if (!options) return Fail(error, 2);
  if (options->help || options->version) {
    std::fputs(options->help ? sim::HelpText() : "kelvora-sim " KELVORA_VERSION "\n", stdout);
    return 0;
  }

  std::unique_ptr<sim::Responder> responder;
  std::string warning;
  if (options->mode == sim::Options::Mode::kReplay) {
    std::optional<sim::Recording> recording = sim::ReadRecording(options->replay_path, error);
    if (!recording) return Fail(error, 2);
    warning = recording->warning;
    responder = sim::ReplayOf(sim::ReplayMatcher(sim::ExchangesOf(*recording, options->gap_ms / 1000.0)));
  }

  Output human_file(options->log_path, "the log"), json_file(options->json_log_path, "the JSON log"),
      roll_file(options->roll_path, "the journal"),
      roll_json_file(options->roll_json_path, "the JSON journal"),
      record_file(options->record_path, "the record");
  Output* const files[] = {&human_file, &json_file, &roll_file, &roll_json_file, &record_file};
  for (Output* file : files) {
    if (!file->Open(error)) return Fail(error, 2);
  }

  if (options->mode == sim::Options::Mode::kProxy) {
    std::optional<sim::SerialDevice> device = sim::SerialDevice::Open(options->proxy_device, error);
    if (!device) return Fail(error, 1);
    responder = sim::ProxyTo(std::move(*device));
  }
  if (!responder) responder = sim::SimulatedPrinterFor(*options);
  if (!sim::InstallStopSignal(error)) return Fail(error, 1);
  std::optional<sim::PtyMaster> pty = sim::PtyMaster::Open(error);
  if (!pty) return Fail(error, 1);

  const auto steady_start = std::chrono::steady_clock::now();
  const auto system_start = std::chrono::system_clock::now();
  sim::EventLog log(human_file ? human_file.get() : stderr, json_file.get(), system_start);

  std::optional<sim::RecordWriter> record;
  if (record_file) record.emplace(record_file.get(), kModeNames[static_cast<int>(options->mode)], system_start);
  sim::PaperRoll roll([&](const sim::RollEntry& entry) {
    const std::string text = sim::RenderRollText(entry, [&](double t) { return log.TimeOfDay(t); });
    if (roll_file) {
      std::fputs(text.c_str(), roll_file.get());
      std::fflush(roll_file.get());
    } else {
      log.Block(text);
    }
    if (roll_json_file) {
      std::fprintf(roll_json_file.get(), "%s\n", sim::RenderRollJson(entry).c_str());
      std::fflush(roll_json_file.get());
    }
  });

  const std::string& slave = pty->SlavePath();
  std::printf("READY %s\n", slave.c_str());
  // A running prefix reads its COM mapping only when its services start: without
  // the restart a program opens the old device and reports no error.
  std::printf("Wine: wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM%d /t REG_SZ /d %s /f && wineserver -k\n",
              options->com, slave.c_str());
  std::printf("Native: export TAMBLIN_COM%d=%s\n", options->com, slave.c_str());
  // A READY line that could not be written starts nothing for anyone.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail("cannot write standard output", 1);

  log.Note(0, "serving " + slave + "; " + Describe(*options));
  if (!warning.empty()) log.Note(0, "warning: " + warning);
  sim::Session::Outputs outputs;
  for (const Output* file : files) {
    if (*file) outputs.emplace_back(file->what + (" " + quote_text::SafeText(file->path)), file->get());
  }
  if (!human_file) outputs.emplace_back("standard error", stderr);
  sim::Session session(*pty, *options, log, roll, record ? &*record : nullptr, *responder, std::move(outputs),
                       steady_start);
  return session.Run();
}
