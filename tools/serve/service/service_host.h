// How the program is run, once per platform (service_posix.cpp,
// service_win32.cpp): from a console, or on Windows by the Service Control
// Manager as the service kelvora-serve. main hands its whole run to
// RunHosted and tells the host where its start failed, when it runs and
// when it stops; the host alone knows whether anyone is told.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace serve {

// As a Windows service: its name, and the display name and description
// that it gives itself at each start (with its recovery, while it has none;
// installer/kelvora.wxs gives the same names).
inline constexpr const wchar_t* kServiceName = L"kelvora-serve";
// The first argument of the service's command line (its binPath), which
// alone makes the program connect to the Service Control Manager.
inline constexpr const char* kServiceFlag = "--service";
inline constexpr const wchar_t* kServiceDisplayName = L"Kelvora print service";
inline constexpr const wchar_t* kServiceDescription =
    L"Prints receipts posted over HTTP on this computer on the fiscal printer's serial port, and journals each.";
// As a service, the settings file, the journal and the service's log
// (kelvora-serve.log, its older part kelvora-serve.log.1) default to
// %ProgramData%\Kelvora\.
inline constexpr const char* kServiceFolderName = "Kelvora";
inline constexpr const char* kServiceLogName = "kelvora-serve.log";
inline constexpr unsigned long kServiceLogLimit = 1024 * 1024;

// Why a start failed, one value per cause; as a service each is the
// service-specific exit code (dwServiceSpecificExitCode) that `sc query`
// shows with SERVICE_EXIT_CODE, beside ERROR_SERVICE_SPECIFIC_ERROR.
//
//   code  cause                                          console exit
//   1     an internal failure (an exception)             1
//   2     the settings (file, flags, token, password)    2
//   3     the journal: cannot be opened, or held by      1
//         another service
//   4     the HTTP port cannot be listened on            1
//   5     the service's data folder cannot be made       - (service only)
enum class StartFailure : uint32_t {
  kInternal = 1,
  kSettings = 2,
  kJournal = 3,
  kListen = 4,
  kDataFolder = 5,
};

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // The folder whose kelvora-serve.ini and kelvora-serve.db are the
  // defaults, ending in its separator: the program's own from a console.
  virtual std::string SettingsFolder();
  // The start failed for `cause`; `message` is what the console is told.
  virtual void Failed(StartFailure cause, const std::string& message);
  // The service answers; `stop` ends it as SIGTERM does and may be called
  // from another thread until Stopping.
  virtual void Running(const std::string& where, std::function<void()> stop);
  // The service is stopping: `stop` is no longer called; the receipt being
  // printed is finished after this.
  virtual void Stopping();
  // What the service says of itself while it runs (a journal refused or
  // gone, a seal made), beside standard error.
  virtual void Warned(const std::string& message);
};

// Runs `run` as the platform starts this program and returns its exit
// status: from a console with a ServiceHost as it is.
int RunHosted(int argc, char** argv, const std::function<int(int, char**, ServiceHost&)>& run);

}  // namespace serve
