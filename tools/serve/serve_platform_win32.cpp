/*
 * Does the same platform work through the wide Windows calls, converting paths and values between
 * UTF-8 and UTF-16.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "serve_platform.h"
#include "settings_file_win32.h"
#include "wide_path_win32.h"

namespace serve {

std::string ProgramFolder() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  // A path cut to fit returns the full buffer size, so that length counts as a failure.
  if (length == 0 || length >= 32768) return {};
  const std::string folder = Utf8Path(path, static_cast<int>(length));
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

bool EnvironmentValue(const char* name, std::string& value) {
  const std::wstring wide_name = WidePath(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND && (value.clear(), true);
  // The size asked for includes the terminating null, while `got` leaves it out.
  std::wstring wide(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), size);
  value = Utf8Path(wide.data(), static_cast<int>(got));
  return true;
}

void StandardOutputBinary() {
  // Flushed first, so that text already buffered is still written in the old mode.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

receipt::SettingsFileRead ReadFileAtStart(const std::string& path, char* area, std::size_t capacity) {
  return platform::ReadSettingsFileWide(WidePath(path).c_str(), area, capacity);
}

}  // namespace serve
