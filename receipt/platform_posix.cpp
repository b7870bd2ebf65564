#include <dlfcn.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <string_view>

#include "decimal_separator.h"
#include "platform.h"

namespace {

// Any object of this module serves to find the module's file.
const char module_anchor = 0;

// The module's folder with its trailing '/', or empty when it cannot be
// found. The loader keeps the path as the host named it, so a relative one
// is resolved now, before the host can change its working folder.
char module_folder[PATH_MAX] = {};

__attribute__((constructor)) void SettleModuleFolderAtLoad() {
  Dl_info info{};
  if (dladdr(&module_anchor, &info) == 0 || info.dli_fname == nullptr) return;
  char resolved[PATH_MAX];
  const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return;
  const auto length = static_cast<size_t>(slash - path) + 1;
  if (length >= sizeof module_folder) return;
  memcpy(module_folder, path, length);
  module_folder[length] = '\0';
}

// Reads the numeric locale that the environment names without touching the
// host's own locale (setlocale would change it for the whole process).
__attribute__((constructor)) void SettleDecimalSeparatorAtLoad() {
  std::optional<std::string_view> reported;
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", locale_t{});
  if (numeric != locale_t{}) {
    if (const char* radix = nl_langinfo_l(RADIXCHAR, numeric)) reported = radix;
  }
  // The symbol lives in the locale object: take the byte before freeing it.
  const char separator = receipt::DecimalSeparatorFrom(reported);
  if (numeric != locale_t{}) freelocale(numeric);
  receipt::SettleDecimalSeparator(separator);
}

[[noreturn]] void Abort(const char* function, const char* what) {
  fprintf(stderr, "Kelvora: %s: %s\n", function, what);
  fflush(stderr);
  abort();
}

}  // namespace

namespace platform {

std::optional<std::string> ModuleFolder() {
  if (module_folder[0] == '\0') return std::nullopt;
  return std::string(module_folder);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool IsEnvironmentVariableSet(const char* name) noexcept { return getenv(name) != nullptr; }

receipt::LocalTime LocalTimeNow() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(now.tv_nsec / 1000000)};
}

// The host sees SIGABRT: there is no portable way to hand it an exception.
void RaiseOutOfMemory(const char* function) { Abort(function, "out of memory"); }

void RaiseInternalFailure(const char* function) { Abort(function, "internal error"); }

}  // namespace platform
