// kelvora-serve.exe started by the Service Control Manager: the dispatcher
// runs on the main thread and takes the controls, the service's whole run
// (main's) runs on the thread of ServiceMain. Started from a console, where
// there is no dispatcher to connect to, it runs as a console program.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/serve_platform.h"
#include "platform/serve_platform_win32.h"
#include "service/service_host.h"
#include "platform/utc_time.h"
#include "platform/wide_path_win32.h"

namespace serve {
namespace {

// While it starts (opening the journal may import the JSON-lines files of
// earlier builds first, for as long as they take) and while the receipt
// being printed is finished, the manager is told every second that it goes
// on, and how long to wait for the next word.
constexpr DWORD kPendingTickMs = 1000;
constexpr DWORD kPendingWaitHintMs = 5000;
constexpr DWORD kEventStarted = 1;
constexpr DWORD kEventStopped = 2;
constexpr DWORD kEventFailed = 3;
constexpr DWORD kEventRecovery = 4;

// A lock held for a scope.
class Held {
 public:
  explicit Held(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~Held() { LeaveCriticalSection(&lock_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

const char* ControlName(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return "stop";
    case SERVICE_CONTROL_SHUTDOWN: return "shutdown";
    case SERVICE_CONTROL_PRESHUTDOWN: return "preshutdown";
    default: return "stop";
  }
}

// A function of a system DLL, looked up at run time: the program imports no
// more than the system's core DLLs. Null when `module` is null or lacks it.
template <typename Function>
Function SystemFunction(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The shell's ProgramData folder; empty when the shell cannot tell.
std::string KnownProgramData() {
  using KnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
  using TaskMemFree = void(WINAPI*)(LPVOID);
  static constexpr GUID kProgramData = {0x62ab5d82, 0xfdc1, 0x4dc3, {0xa9, 0xdd, 0x07, 0x0d, 0x1d, 0x49, 0x5d, 0x97}};
  const HMODULE shell = LoadLibraryW(L"shell32.dll");
  const HMODULE com = LoadLibraryW(L"ole32.dll");
  const auto known = SystemFunction<KnownFolderPath>(shell, "SHGetKnownFolderPath");
  const auto free = SystemFunction<TaskMemFree>(com, "CoTaskMemFree");
  std::string folder;
  if (known != nullptr && free != nullptr) {
    PWSTR path = nullptr;
    if (known(kProgramData, 0, nullptr, &path) == S_OK) folder = Utf8Path(path, lstrlenW(path));
    if (path != nullptr) free(path);
  }
  if (com != nullptr) FreeLibrary(com);
  if (shell != nullptr) FreeLibrary(shell);
  return folder;
}

// The program's arguments in UTF-8, as the settings reader takes them,
// from the command line that Windows keeps in UTF-16: the run-time's argv
// is in the ANSI code page, which has no Cyrillic on a Western system and
// no "é" on a Cyrillic one. `argv` as it is when the shell cannot split it.
std::vector<std::string> WideArguments(int argc, char** argv) {
  using ToArgv = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  const HMODULE shell = LoadLibraryW(L"shell32.dll");
  const auto split = SystemFunction<ToArgv>(shell, "CommandLineToArgvW");
  int count = 0;
  LPWSTR* wide = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
  std::vector<std::string> arguments;
  if (wide != nullptr) {
    for (int at = 0; at < count; ++at) arguments.push_back(Utf8Path(wide[at], lstrlenW(wide[at])));
    LocalFree(wide);
  } else {
    arguments.assign(argv, argv + argc);
  }
  if (shell != nullptr) FreeLibrary(shell);
  return arguments;
}

class WindowsService final : public ServiceHost {
 public:
  WindowsService() {
    InitializeCriticalSection(&lock_);
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    events_ = RegisterEventSourceW(nullptr, kServiceName);
  }
  ~WindowsService() override {
    if (ticker_ != nullptr) CloseHandle(ticker_);
    if (done_ != nullptr) CloseHandle(done_);
    if (events_ != nullptr) DeregisterEventSource(events_);
    DeleteCriticalSection(&lock_);
  }
  WindowsService(const WindowsService&) = delete;
  WindowsService& operator=(const WindowsService&) = delete;

  bool Register() {
    handle_ = RegisterServiceCtrlHandlerExW(kServiceName, &Control, this);
    return handle_ != nullptr;
  }

  // %ProgramData%\Kelvora\, made when missing and narrowed to SYSTEM and
  // the Administrators when it allows more: it takes ProgramData's entries,
  // by which a user of the till may make files in it, and so plant the
  // settings of a service that runs as LocalSystem, or read its journal.
  // False with what failed.
  bool MakeFolder(std::string& error) {
    std::string data = KnownProgramData();
    if (data.empty() && (!EnvironmentValue("ProgramData", data) || data.empty())) {
      error = "ProgramData is not set: the service has no folder for its settings, journal and log";
      return false;
    }
    if (data.back() != '\\' && data.back() != '/') data += '\\';
    const std::string folder = data + kServiceFolderName + "\\";
    if (!CreateDirectoryW(WidePath(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = "the folder " + folder + " cannot be made (Windows error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    folder_ = folder;
    NarrowFolder();
    return true;
  }

  // A folder that cannot be narrowed is said in the log, and the service
  // goes on: the settings and the token are refused anyway when others than
  // the administration may write them.
  void NarrowFolder() {
    const FolderNarrowing narrowing = NarrowToAdministration(folder_);
    if (!narrowing.changed) return;
    const std::string allowed = "the folder " + folder_ + " allowed " + narrowing.found;
    if (narrowing.error != ERROR_SUCCESS) {
      return Tell(EVENTLOG_WARNING_TYPE, kEventFailed,
                  allowed + "; its access could not be narrowed to SYSTEM and Administrators (Windows error " +
                      std::to_string(narrowing.error) + ")");
    }
    Tell(EVENTLOG_INFORMATION_TYPE, kEventStarted, allowed + "; its access is now SYSTEM and Administrators only");
  }

  // The display name and description that the installer may not have
  // given, and the recovery that Windows Installer packages built here
  // cannot carry: restart after 1 s, 5 s and 60 s (the last for every
  // later failure), counted anew after a day without one, for a start
  // that fails as for a crash. Recovery is set only while the service has
  // none, so that one an administrator chose stands. Its result is logged.
  void ConfigureSelf() {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return Note("recovery not set: the Service Control Manager", GetLastError());
    const SC_HANDLE self =
        OpenServiceW(manager, kServiceName, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_START);
    if (self == nullptr) {
      Note("recovery not set: the service's configuration", GetLastError());
    } else {
      ChangeServiceConfigW(self, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, kServiceDisplayName);
      SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(kServiceDescription)};
      ChangeServiceConfig2W(self, SERVICE_CONFIG_DESCRIPTION, &description);
      if (!HasRecovery(self)) SetRecovery(self);
      CloseServiceHandle(self);
    }
    CloseServiceHandle(manager);
  }

  // START_PENDING, and from now on each second's word while it starts or
  // stops.
  void BeginStartPending() {
    Held held(lock_);
    ReportHeld(SERVICE_START_PENDING, kPendingWaitHintMs);
    ticker_ = CreateThread(nullptr, 0, &Tick, this, 0, nullptr);
  }

  std::string SettingsFolder() override { return folder_; }

  void Failed(StartFailure cause, const std::string& message) override {
    {
      Held held(lock_);
      failure_ = cause;
    }
    Tell(EVENTLOG_ERROR_TYPE, kEventFailed,
         "failed (service-specific code " + std::to_string(static_cast<uint32_t>(cause)) + "): " + message);
  }

  void Warned(const std::string& message) override { Tell(EVENTLOG_WARNING_TYPE, kEventFailed, message); }

  void Running(const std::string& where, std::function<void()> stop) override {
    bool asked = false;
    {
      Held held(lock_);
      asked = stop_asked_;
      if (!asked) {
        stop_ = stop;
        ReportHeld(SERVICE_RUNNING, 0);
      }
    }
    Tell(EVENTLOG_INFORMATION_TYPE, kEventStarted, "started: " + where);
    if (asked) stop();  // a stop that came while it started
  }

  void Stopping() override {
    {
      Held held(lock_);
      stop_ = nullptr;
    }
    BeginStopPending();
  }

  // The last word to the manager: after SERVICE_STOPPED the process may
  // be ended at any moment.
  void End(int status) {
    if (ticker_ != nullptr) {
      SetEvent(done_);
      WaitForSingleObject(ticker_, INFINITE);
    }
    Held held(lock_);
    if (!failure_ && status != 0) failure_ = StartFailure::kInternal;
    if (!failure_) {
      TellHeld(EVENTLOG_INFORMATION_TYPE, kEventStopped, "stopped");
      ReportHeld(SERVICE_STOPPED, 0);
      return;
    }
    status_.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status_.dwServiceSpecificExitCode = static_cast<DWORD>(*failure_);
    ReportHeld(SERVICE_STOPPED, 0);
  }

  void Tell(WORD type, DWORD event, const std::string& line) {
    Held held(lock_);
    TellHeld(type, event, line);
  }

 private:
  static DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* service = static_cast<WindowsService*>(context);
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
      case SERVICE_CONTROL_PRESHUTDOWN:
        service->AskStop(control);
        return NO_ERROR;
      case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  static DWORD WINAPI Tick(LPVOID context) {
    auto* service = static_cast<WindowsService*>(context);
    while (WaitForSingleObject(service->done_, kPendingTickMs) == WAIT_TIMEOUT) {
      Held held(service->lock_);
      const DWORD state = service->status_.dwCurrentState;
      if (state != SERVICE_START_PENDING && state != SERVICE_STOP_PENDING) continue;
      ++service->status_.dwCheckPoint;
      service->ReportHeld(state, kPendingWaitHintMs, false);
    }
    return 0;
  }

  void AskStop(DWORD control) {
    std::function<void()> stop;
    {
      Held held(lock_);
      if (stop_asked_) return;
      stop_asked_ = true;
      stop = stop_;
      TellHeld(EVENTLOG_INFORMATION_TYPE, kEventStopped, std::string("stopping: ") + ControlName(control));
    }
    BeginStopPending();
    if (stop) stop();
  }

  void BeginStopPending() {
    Held held(lock_);
    if (stop_pending_) return;
    stop_pending_ = true;
    ReportHeld(SERVICE_STOP_PENDING, kPendingWaitHintMs);
  }

  static bool HasRecovery(SC_HANDLE self) {
    DWORD needed = 0;
    QueryServiceConfig2W(self, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    if (needed == 0) return false;
    // Aligned for the structure and the pointers it holds.
    std::vector<unsigned long long> buffer((needed + sizeof(unsigned long long) - 1) / sizeof(unsigned long long));
    if (!QueryServiceConfig2W(self, SERVICE_CONFIG_FAILURE_ACTIONS, reinterpret_cast<BYTE*>(buffer.data()), needed,
                              &needed)) {
      return false;
    }
    return reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data())->cActions != 0;
  }

  void SetRecovery(SC_HANDLE self) {
    SC_ACTION restarts[] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW actions{};
    actions.dwResetPeriod = 24 * 60 * 60;
    actions.cActions = sizeof restarts / sizeof restarts[0];
    actions.lpsaActions = restarts;
    if (!ChangeServiceConfig2W(self, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
      return Note("recovery not set: its restarts", GetLastError());
    }
    SERVICE_FAILURE_ACTIONS_FLAG also_failed_starts{TRUE};
    if (!ChangeServiceConfig2W(self, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &also_failed_starts)) {
      return Note("recovery set for crashes only: a failed start", GetLastError());
    }
    Tell(EVENTLOG_INFORMATION_TYPE, kEventRecovery,
         "recovery set: restart after 1 s, 5 s and 60 s, counted anew after a day");
  }

  void Note(const std::string& what, DWORD error) {
    Tell(EVENTLOG_WARNING_TYPE, kEventRecovery, what + " (Windows error " + std::to_string(error) + ")");
  }

  // A pending state starts its checkpoints at 1 unless it goes on.
  void ReportHeld(DWORD state, DWORD wait_hint, bool fresh = true) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = state;
    status_.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    status_.dwWaitHint = wait_hint;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    if (!pending) status_.dwCheckPoint = 0;
    else if (fresh) status_.dwCheckPoint = 1;
    if (handle_ != nullptr) SetServiceStatus(handle_, &status_);
  }

  // One line in the service's log and one event.
  void TellHeld(WORD type, DWORD event, const std::string& line) {
    if (events_ != nullptr) {
      const std::wstring text = WidePath(line);
      LPCWSTR strings[] = {text.c_str()};
      ReportEventW(events_, type, 0, event, nullptr, 1, 0, strings, nullptr);
    }
    if (!folder_.empty()) AppendLog(UtcNow() + " " + line + "\r\n");
  }

  // Bounded: a line that would take the log past its limit goes to a new
  // one, the full one kept as kelvora-serve.log.1 in place of the older.
  void AppendLog(const std::string& text) {
    const std::wstring path = WidePath(folder_ + kServiceLogName);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        (data.nFileSizeHigh != 0 || data.nFileSizeLow + text.size() > kServiceLogLimit)) {
      MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }

  CRITICAL_SECTION lock_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  SERVICE_STATUS status_{};
  HANDLE events_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE ticker_ = nullptr;
  std::string folder_;
  std::function<void()> stop_;
  bool stop_asked_ = false;
  bool stop_pending_ = false;
  std::optional<StartFailure> failure_;
};

struct Hosted {
  int argc = 0;
  char** argv = nullptr;
  const std::function<int(int, char**, ServiceHost&)>* run = nullptr;
  int status = 0;
};
Hosted hosted;

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  WindowsService service;
  if (!service.Register()) return;
  service.BeginStartPending();
  std::string error;
  const bool folder = service.MakeFolder(error);
  service.ConfigureSelf();  // also when there is no folder: recovery may mend that
  if (folder) {
    // The run's own arguments are the command line that the service was
    // installed with, not those of a start.
    hosted.status = (*hosted.run)(hosted.argc, hosted.argv, service);
  } else {
    service.Failed(StartFailure::kDataFolder, error);
    hosted.status = 1;
  }
  service.End(hosted.status);
}

}  // namespace

int RunHosted(int argc, char** argv, const std::function<int(int, char**, ServiceHost&)>& run) {
  // Also as a service: its run reads the command line it was installed
  // with (its binPath), not the arguments of a start that ServiceMain is
  // given. Both stay for the whole run, which ends before this returns.
  std::vector<std::string> arguments = WideArguments(argc, argv);
  std::vector<char*> values;
  for (std::string& argument : arguments) values.push_back(argument.data());
  values.push_back(nullptr);
  const int count = static_cast<int>(arguments.size());
  // Only the service's own command line asks for the Service Control
  // Manager: a console start that asked it would wait for it (Wine's waits
  // ten seconds before it says no).
  if (count < 2 || arguments[1] != kServiceFlag) {
    ServiceHost console;
    return run(count, values.data(), console);
  }
  values[1] = values[0];
  hosted = {count - 1, values.data() + 1, &run, 0};
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), &ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return hosted.status;
  const DWORD error = GetLastError();
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    ServiceHost console;
    return run(hosted.argc, hosted.argv, console);
  }
  std::fprintf(stderr, "kelvora-serve: the Service Control Manager refused the service (Windows error %lu)\n",
               static_cast<unsigned long>(error));
  return 1;
}

}  // namespace serve
