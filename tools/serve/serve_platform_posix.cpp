#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "decimal_separator.h"
#include "serve_platform.h"

namespace serve {

std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.rfind('/') + 1);
}

char PlatformDecimalSeparator() {
  std::optional<std::string_view> reported;
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", locale_t{});
  if (numeric != locale_t{}) {
    if (const char* radix = nl_langinfo_l(RADIXCHAR, numeric)) reported = radix;
  }
  const char separator = receipt::DecimalSeparatorFrom(reported);
  if (numeric != locale_t{}) freelocale(numeric);
  return separator;
}

std::string LocalDate() {
  const time_t now = time(nullptr);
  struct tm local {};
  char date[16] = "1970-01-01";
  if (localtime_r(&now, &local) != nullptr) strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

bool EnvironmentValue(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  value = found;
  return true;
}

}  // namespace serve
