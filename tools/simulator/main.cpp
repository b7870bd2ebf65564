// kelvora-sim: stands in for the fiscal printer on a pseudo-terminal.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "event_log.h"
#include "options.h"
#include "pty_master.h"
#include "session.h"
#include "stop_signal.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "kelvora-sim: %s\n", message.c_str());
  return status;
}

File OpenLog(const std::string& path, std::string& error) {
  File file(std::fopen(path.c_str(), "w"));
  if (!file) error = "cannot write " + path;
  return file;
}

std::string Describe(const sim::Options& options) {
  std::string text = "status " + sim::ToSpacedHex(sim::Bytes(options.status.begin(), options.status.end())) +
                     ", seed " + std::to_string(options.seed) + ", gap " + std::to_string(options.gap_ms) + " ms";
  if (options.slow) text += ", paced at 9600 baud";
  if (options.faults.Empty()) return text + ", no faults";
  for (const sim::FaultRule& rule : options.faults.Rules()) text += ", fault '" + rule.text + "'";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<sim::Options> options = sim::ParseOptions(argc, argv, error);
  if (!options) return Fail(error, 2);
  if (options->help) {
    std::fputs(sim::HelpText(), stdout);
    return 0;
  }

  File human_file;
  File json_file;
  if (!options->log_path.empty() && !(human_file = OpenLog(options->log_path, error))) return Fail(error, 2);
  if (!options->json_log_path.empty() && !(json_file = OpenLog(options->json_log_path, error))) {
    return Fail(error, 2);
  }
  if (!sim::InstallStopSignal(error)) return Fail(error, 1);
  std::optional<sim::PtyMaster> pty = sim::PtyMaster::Open(error);
  if (!pty) return Fail(error, 1);

  const auto steady_start = std::chrono::steady_clock::now();
  const auto system_start = std::chrono::system_clock::now();
  const std::string& device = pty->SlavePath();
  std::printf("READY %s\n", device.c_str());
  std::printf("Wine: wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM%d /t REG_SZ /d %s /f\n", options->com,
              device.c_str());
  std::printf("Native: export TAMBLIN_COM%d=%s\n", options->com, device.c_str());
  std::fflush(stdout);

  sim::EventLog log(human_file ? human_file.get() : stderr, json_file.get(), system_start);
  log.Note(0, "serving " + device + "; " + Describe(*options));
  sim::Session session(*pty, *options, log, steady_start);
  return session.Run();
}
