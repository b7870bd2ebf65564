#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "decimal_separator.h"
#include "kelvora.h"
#include "platform.h"

// The registration entry points of the unwinder linked into this module.
extern "C" void __register_frame_info(const void* tables, void* record);
extern "C" void* __deregister_frame_info(const void* tables);

namespace {

// Any function of this module serves to find the module.
void ModuleAnchor() {}

// This module's handle; nullptr when the system cannot tell.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleAnchor), &module)) {
    return nullptr;
  }
  return module;
}

void SettleDecimalSeparatorAtLoad() {
  // Room for one character and its zero: a longer symbol fails the call.
  char symbol[2] = {};
  const int reported = GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, symbol, sizeof symbol);
  receipt::SettleDecimalSeparator(
      receipt::DecimalSeparatorFrom(reported > 0 ? std::optional<std::string_view>(symbol) : std::nullopt));
}

// The C++ run-time linked into this module unwinds with its own tables. Its
// start-up code hands them to the shared unwinder instead when a host
// already holds that DLL, and a failure thrown here would then find no
// handler and end the host's process instead of leaving as a structured
// exception. The tables are then also given to the module's own unwinder.
constexpr char kSharedUnwinder[] = "libgcc_s_dw2-1.dll";
constexpr char kUnwindSection[IMAGE_SIZEOF_SHORT_NAME] = {'.', 'e', 'h', '_', 'f', 'r', 'a', 'm'};

// The unwinder's record of one module's tables; its layout is the
// unwinder's own, this is room enough for it.
alignas(8) unsigned char unwind_record[64];
const void* unwind_tables = nullptr;

const void* OwnUnwindTables() {
  const HMODULE module = ThisModule();
  if (module == nullptr) return nullptr;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    // The delivered module is stripped: the section's name stands in the
    // header, cut to eight bytes.
    if (memcmp(section->Name, kUnwindSection, sizeof kUnwindSection) == 0) return base + section->VirtualAddress;
  }
  return nullptr;
}

__attribute__((constructor)) void KeepOwnUnwindTables() {
  if (GetModuleHandleA(kSharedUnwinder) == nullptr) return;
  unwind_tables = OwnUnwindTables();
  if (unwind_tables != nullptr) __register_frame_info(unwind_tables, unwind_record);
}

__attribute__((destructor)) void ReleaseOwnUnwindTables() {
  if (unwind_tables != nullptr) __deregister_frame_info(unwind_tables);
}

receipt::SettingsFileRead Unreadable(const char* why) {
  receipt::SettingsFileRead read;
  read.state = receipt::SettingsFileRead::State::kUnreadable;
  snprintf(read.why, sizeof read.why, "%s", why);
  return read;
}

receipt::SettingsFileRead UnreadableFromError(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) return Unreadable("no right to read it");
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return Unreadable("another program holds it open");
  }
  char why[sizeof receipt::SettingsFileRead::why];
  snprintf(why, sizeof why, "Windows error %lu", static_cast<unsigned long>(error));
  return Unreadable(why);
}

// Closes a handle on every way out.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

intptr_t OpenTraceFile(const char* path) noexcept {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  // A pipe or a device (a COM port named as the trace) is given back at once.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return -1;
  }
  return reinterpret_cast<intptr_t>(file);
}

bool WriteWhole(HANDLE file, const char* data, DWORD size) noexcept {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written == 0 || written > size) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Lines end in CR LF, as Windows programs read them. A trace line fits the
// area whole, so that each goes to the file in one write and lines of two
// processes never mix.
bool AppendTraceFile(intptr_t file, const char* data, size_t size) noexcept {
  char area[8192];
  DWORD used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof area) {
      if (!WriteWhole(reinterpret_cast<HANDLE>(file), area, used)) return false;
      used = 0;
    }
    if (data[i] == '\n') area[used++] = '\r';
    area[used++] = data[i];
  }
  return WriteWhole(reinterpret_cast<HANDLE>(file), area, used);
}

void CloseTraceFile(intptr_t file) noexcept { CloseHandle(reinterpret_cast<HANDLE>(file)); }

constexpr receipt::TraceFileFunctions kTraceFiles = {&OpenTraceFile, &AppendTraceFile, &CloseTraceFile};

[[noreturn]] void Raise(DWORD code) {
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  abort();  // not reached: a non-continuable exception never returns here
}

}  // namespace

// Only the decimal separator is settled here: reading files or the
// environment under the loader lock is not safe, so the setting waits for
// the first receipt call.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SettleDecimalSeparatorAtLoad();
  return TRUE;
}

namespace platform {

std::optional<std::string> ModuleFolder() {
  const HMODULE module = ThisModule();
  if (module == nullptr) return std::nullopt;
  // A path longer than the area is cut and reported with the area's size.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::string path(size, '\0');
    const DWORD length = GetModuleFileNameA(module, path.data(), size);
    if (length == 0) return std::nullopt;
    if (length < size) {
      path.resize(length);
      const auto separator = path.find_last_of("\\/");
      if (separator == std::string::npos) return std::nullopt;
      return path.substr(0, separator + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  // The process environment itself, not the C run-time's copy, which would
  // miss what the host set with SetEnvironmentVariable.
  std::string value(64, '\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: the result is the size needed, its zero included.
    if (length >= value.size()) {
      value.assign(length, '\0');
      continue;
    }
    value.resize(length);
    return value;
  }
}

bool IsEnvironmentVariableSet(const char* name) noexcept {
  // With no room the result is the size needed, 0 only when it is not set.
  SetLastError(ERROR_SUCCESS);
  return GetEnvironmentVariableA(name, nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

receipt::SettingsFileRead ReadSettingsFile(const char* path, char* area, std::size_t capacity) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return UnreadableFromError(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Unreadable("it is a folder");
  const FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return UnreadableFromError(GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Unreadable("it is a device or a pipe, not a regular file");
  receipt::SettingsFileRead read;
  read.state = receipt::SettingsFileRead::State::kRead;
  while (read.size < capacity) {
    DWORD got = 0;
    const std::size_t left = capacity - read.size;
    const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
    if (!ReadFile(file.get(), area + read.size, chunk, &got, nullptr)) return UnreadableFromError(GetLastError());
    if (got == 0) break;
    read.size += got;
  }
  return read;
}

const receipt::TraceFileFunctions& TraceFiles() noexcept { return kTraceFiles; }

receipt::LocalTime LocalTimeNow() noexcept {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

void RaiseOutOfMemory(const char*) { Raise(KELVORA_EXCEPTION_OUT_OF_MEMORY); }

void RaiseInternalFailure(const char*) { Raise(KELVORA_EXCEPTION_INTERNAL); }

}  // namespace platform
