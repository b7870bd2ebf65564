#include <windows.h>

#include <cstdio>

#include "serve_platform.h"
#include "settings_file_win32.h"
#include "wide_path_win32.h"

namespace serve {
namespace {

std::string Utf8Of(const wchar_t* wide, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace

std::string ProgramFolder() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  if (length == 0 || length >= 32768) return {};
  const std::string folder = Utf8Of(path, static_cast<int>(length));
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

bool EnvironmentValue(const char* name, std::string& value) {
  const std::wstring wide_name = WidePath(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND && (value.clear(), true);
  std::wstring wide(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), size);
  value = Utf8Of(wide.data(), static_cast<int>(got));
  return true;
}

receipt::SettingsFileRead ReadFileAtStart(const std::string& path, char* area, std::size_t capacity) {
  return platform::ReadSettingsFileWide(WidePath(path).c_str(), area, capacity);
}

}  // namespace serve
