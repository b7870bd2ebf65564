// kelvora-serve: the local print service. Receipts come over HTTP on the
// loopback and go to the printer through the receipt library's own core and
// the link library, each command's outcome reported back and journalled.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "http_server.h"
#include "kelvora_version.h"
#include "locale_separator.h"
#include "print_desk.h"
#include "serve_platform.h"
#include "serve_settings.h"
#include "settings.h"
#include "tamblin.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadSettings = 2;

const receipt::LinkFunctions kLink = {&InitComm, &WriteCommand, &CloseComm};

void Say(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

int Run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string password_variable;
  const bool password_set = serve::EnvironmentValue(receipt::kOperatorPasswordVariable, password_variable);
  serve::ServeSettings settings;
  std::string error;
  if (!serve::ReadSettings(arguments, serve::ProgramFolder(), password_set ? &password_variable : nullptr, settings,
                           error)) {
    Say(stderr, "kelvora-serve: " + error + "\n");
    return kExitBadSettings;
  }
  if (settings.show_help) {
    Say(stdout, serve::kUsage);
    return kExitStopped;
  }
  if (settings.show_version) {
    Say(stdout, "kelvora-serve " KELVORA_VERSION "\n");
    return kExitStopped;
  }

  serve::DeskSettings desk_settings;
  desk_settings.com_port = settings.com_port;
  desk_settings.queue_limit = settings.queue_limit;
  desk_settings.journal_path = settings.journal_path;
  desk_settings.operator_password = settings.operator_password;
  desk_settings.operator_password_origin = settings.operator_password_origin;
  desk_settings.decimal_separator = receipt::PlatformDecimalSeparator();
  boost::asio::io_context io(1);
  serve::PrintDesk desk(io, kLink, desk_settings);
  if (!desk.Start(error)) {
    Say(stderr, "kelvora-serve: " + error + "\n");
    return kExitFailure;
  }
  serve::HttpServer server(io, desk, settings);
  if (!server.Listen(error)) {
    Say(stderr, "kelvora-serve: " + error + "\n");
    return kExitFailure;
  }
  boost::asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  // The first line says where the service answers; the tests wait for it.
  Say(stdout, "READY http://127.0.0.1:" + std::to_string(server.port()) + "/ COM" +
                  std::to_string(settings.com_port) + " journal " + settings.journal_path + "\n");
  io.run();
  desk.Stop();
  return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    Say(stderr, std::string("kelvora-serve: internal failure: ") + failure.what() + "\n");
    return kExitFailure;
  }
}
