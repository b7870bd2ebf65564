// kelvora-serve: the local print service. Receipts come over HTTP on the
// loopback and go to the printer through the receipt library's own core and
// the link library, each command's outcome reported back and journalled.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "desk/desk.h"
#include "http/http_server.h"
#include "journal/journal.h"
#include "journal/journal_place.h"
#include "kelvora_version.h"
#include "locale_separator.h"
#include "platform/serve_platform.h"
#include "service/serve_settings.h"
#include "service/service_host.h"
#include "serial.h"
#include "settings.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadSettings = 2;

void Say(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// The journal as the JSON lines of earlier builds on standard output, the same bytes on
// every platform. A journal that is not there is refused: opening it would
// make an empty one.
int Export(const serve::JournalPlace& place, std::optional<int64_t> since) {
  std::string error;
  if (std::string what; serve::KindOfPath(place.database, what) == serve::PathKind::kMissing) {
    Say(stderr, "kelvora-serve: there is no journal " + place.database + " to export\n");
    return kExitFailure;
  }
  // Read as it is: nothing is made or written, and a journal that a start
  // would refuse is written out all the same, for support.
  serve::Journal journal;
  serve::JournalOpening how;
  how.check_only = true;
  std::vector<std::string> notes;
  switch (journal.Open(place, how, error, notes)) {
    case serve::Opened::kOpen: break;
    case serve::Opened::kRefused: Say(stderr, "kelvora-serve: exported all the same: " + error + "\n"); break;
    case serve::Opened::kFailed: Say(stderr, "kelvora-serve: " + error + "\n"); return kExitFailure;
  }
  // Through a buffer of a mebibyte: on Windows standard output into a
  // device (NUL, a console) has none, and the run-time writes each piece
  // past a multiple of 4 KiB a byte at a time there.
  std::setvbuf(stdout, nullptr, _IOFBF, 1024 * 1024);
  serve::StandardOutputBinary();
  bool written = true;
  const bool read = journal.Export(since, [&written](std::string_view lines) {
    written = std::fwrite(lines.data(), 1, lines.size(), stdout) == lines.size();
    return written;
  }, error);
  if (!read || !written || std::fflush(stdout) != 0) {
    Say(stderr, "kelvora-serve: " + (read ? std::string("the export cannot be written") : error) + "\n");
    return kExitFailure;
  }
  return kExitStopped;
}

// What a start would find of the journal, on standard output: 0 when the
// service may print from it, 1 when it is refused or cannot be opened.
int Check(const serve::JournalPlace& place) {
  serve::Journal journal;
  serve::JournalOpening how;
  how.check_only = true;
  std::string error;
  std::vector<std::string> notes;
  const serve::Opened opened = journal.Open(place, how, error, notes);
  for (const std::string& note : notes) Say(stdout, "kelvora-serve: " + note + "\n");
  if (opened == serve::Opened::kOpen) return kExitStopped;
  Say(opened == serve::Opened::kRefused ? stdout : stderr, "kelvora-serve: " + error + "\n");
  return kExitFailure;
}

int Run(int argc, char** argv, serve::ServiceHost& host) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string password_variable;
  const bool password_set = serve::EnvironmentValue(receipt::kOperatorPasswordVariable, password_variable);
  serve::ServeSettings settings;
  std::string error;
  if (!serve::ReadSettings(arguments, host.SettingsFolder(), password_set ? &password_variable : nullptr, settings,
                           error)) {
    Say(stderr, "kelvora-serve: " + error + "\n");
    host.Failed(serve::StartFailure::kSettings, error);
    return kExitBadSettings;
  }
  if (settings.show_help) {
    Say(stdout, serve::Usage());
    return kExitStopped;
  }
  if (settings.show_version) {
    Say(stdout, "kelvora-serve " KELVORA_VERSION "\n");
    return kExitStopped;
  }

  const serve::JournalPlace place = serve::PlaceOfJournal(settings.journal_path);
  if (settings.export_journal) return Export(place, settings.export_since);
  if (settings.check_journal) return Check(place);

  serve::DeskSettings desk_settings;
  desk_settings.com_port = settings.com_port;
  desk_settings.queue_limit = settings.queue_limit;
  desk_settings.journal = place;
  desk_settings.warn = [&host](const std::string& problem) {
    Say(stderr, "kelvora-serve: " + problem + "\n");
    host.Warned(problem);
  };
  desk_settings.operator_password = settings.operator_password;
  desk_settings.operator_password_origin = settings.operator_password_origin;
  desk_settings.decimal_separator = receipt::PlatformDecimalSeparator();
  desk_settings.accept_journal = settings.accept_journal;
  boost::asio::io_context io(1);
  linklib::SerialPorts ports;
  serve::PrintDesk desk(io, ports, desk_settings);
  std::vector<std::string> notes;
  if (!desk.Start(error, notes)) {
    Say(stderr, "kelvora-serve: " + error + "\n");
    host.Failed(serve::StartFailure::kJournal, error);
    return kExitFailure;
  }
  for (const std::string& note : notes) desk_settings.warn(note);
  if (const std::size_t imported = desk.journal().imported(); imported != 0) {
    std::string files;
    for (const std::string& file : place.imports) files += " " + file;
    Say(stderr, "kelvora-serve: " + std::to_string(imported) +
                    " receipts of the JSON-lines journal of earlier builds imported into " + place.database +
                    " from" + files + " (those files are left as they are)\n");
  }
  serve::Api api(desk, {settings.extra_addresses, settings.allowed_origins, settings.token});
  serve::HttpServer server(
      io, api,
      {settings.http_port, settings.extra_addresses, settings.client_timeout_seconds, settings.answer_wait_seconds,
       api.TokenShown()});
  if (!server.Listen(error)) {
    Say(stderr, "kelvora-serve: " + error + "\n");
    host.Failed(serve::StartFailure::kListen, error);
    return kExitFailure;
  }
  boost::asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  // The first line says where the service answers; the tests wait for it.
  const std::string where = "http://127.0.0.1:" + std::to_string(server.port()) + "/ COM" +
                            std::to_string(settings.com_port) + " journal " + place.database;
  Say(stdout, "READY " + where + "\n");
  // A stop from the Service Control Manager comes on its own thread and
  // ends the service as SIGTERM does, on the loop's.
  host.Running(where, [&io] { boost::asio::post(io, [&io] { io.stop(); }); });
  io.run();
  host.Stopping();
  desk.Stop();
  return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
  return serve::RunHosted(argc, argv, [](int count, char** values, serve::ServiceHost& host) {
    try {
      return Run(count, values, host);
    } catch (const std::exception& failure) {
      const std::string message = std::string("internal failure: ") + failure.what();
      Say(stderr, "kelvora-serve: " + message + "\n");
      host.Failed(serve::StartFailure::kInternal, message);
      return kExitFailure;
    }
  });
}
