// The Windows platform of Kelvora.dll, which is built without the C and C++
// run-times: KERNEL32 alone, and no heap.
#include <windows.h>

#include <string_view>

#include "decimal_separator.h"
#include "locale_separator.h"
#include "platform.h"
#include "text_area.h"

namespace {

// Any function of this module serves to find the module.
void ModuleAnchor() {}

// The module's folder with its trailing separator; a Windows path holds at
// most receipt::kMaxPath characters.
char module_folder[receipt::kMaxPath + 1];

void SettleDecimalSeparatorAtLoad() { receipt::SettleDecimalSeparator(receipt::PlatformDecimalSeparator()); }

bool WriteWhole(HANDLE file, const char* data, DWORD size) noexcept {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written == 0 || written > size) return false;
    data += written;
    size -= written;
  }
  return true;
}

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

// Each line goes to the file in one write, so that lines of two processes
// never mix.
bool AppendTraceFile(intptr_t file, const char* data, size_t size) noexcept {
  return WriteWhole(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(size));
}

void CloseTraceFile(intptr_t file) noexcept { CloseHandle(reinterpret_cast<HANDLE>(file)); }

// Lines end in CR LF, as Windows programs read them.
constexpr receipt::TraceFileFunctions kTraceFiles = {&OpenTraceFile, &AppendTraceFile, &CloseTraceFile, "\r\n"};

}  // namespace

// The module's entry, in place of the C run-time's. Only the decimal
// separator is settled here: reading files or the environment under the
// loader lock is not safe, so the settings wait for the first receipt call.
extern "C" BOOL WINAPI DllEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SettleDecimalSeparatorAtLoad();
  return TRUE;
}

namespace platform {

std::optional<std::string_view> ModuleFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleAnchor), &module)) {
    return std::nullopt;
  }
  // A path longer than the area is cut and reported with the area's size.
  const DWORD length = GetModuleFileNameA(module, module_folder, sizeof module_folder);
  if (length == 0 || length >= sizeof module_folder) return std::nullopt;
  DWORD end = length;
  while (end > 0 && module_folder[end - 1] != '\\' && module_folder[end - 1] != '/') --end;
  if (end == 0) return std::nullopt;
  module_folder[end] = '\0';
  return std::string_view(module_folder, end);
}

std::optional<std::string_view> EnvironmentVariable(const char* name, char* area, std::size_t capacity) {
  // The process environment itself: what the host set with
  // SetEnvironmentVariable counts.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableA(name, area, static_cast<DWORD>(capacity));
  if (length == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string_view();
  }
  // Too small: the result is the size needed. No value is longer than an
  // area of receipt::kMaxPath + 1 bytes, but a smaller area gives no value
  // rather than a cut one.
  if (length >= capacity) return std::nullopt;
  return std::string_view(area, length);
}

void WriteStandardError(const char* line, std::size_t length) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  // Lines end in CR LF on Windows, as the run-time's text mode wrote them.
  std::string_view text(line, length);
  const bool line_end = !text.empty() && text.back() == '\n';
  if (line_end) text.remove_suffix(1);
  if (WriteWhole(error, text.data(), static_cast<DWORD>(text.size())) && line_end) WriteWhole(error, "\r\n", 2);
}

const receipt::TraceFileFunctions& TraceFiles() noexcept { return kTraceFiles; }

receipt::LocalTime LocalTimeNow() noexcept {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace platform
