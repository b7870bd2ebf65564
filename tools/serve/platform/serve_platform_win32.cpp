#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/serve_platform.h"
#include "platform/serve_platform_win32.h"
#include "settings_file_win32.h"
#include "platform/wide_path_win32.h"

namespace serve {

namespace {

// What lets a holder change a file, or its access list and owner so that it
// may.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Memory that a security function gave with LocalAlloc, freed on every way out.
class LocalMemory {
 public:
  explicit LocalMemory(void* memory) : memory_(memory) {}
  ~LocalMemory() {
    if (memory_ != nullptr) LocalFree(memory_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;

 private:
  void* memory_;
};

// The account the program runs as (SYSTEM for the service); empty when the
// process's token cannot tell. Kept as TOKEN_USER, whose SID it points into.
std::vector<unsigned long long> OwnAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned long long> user((size + sizeof(unsigned long long) - 1) / sizeof(unsigned long long));
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

// SYSTEM, the Administrators and the program's own account.
bool IsAdministration(PSID sid, const std::vector<unsigned long long>& self) {
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  return !self.empty() && EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(self.data())->User.Sid);
}

// DOMAIN\name as Windows shows an account, else its SID as text.
std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    const std::string account = Utf8Path(name, lstrlenW(name));
    return domain[0] != L'\0' ? Utf8Path(domain, lstrlenW(domain)) + "\\" + account : account;
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an account that cannot be named";
  const LocalMemory held(text);
  return Utf8Path(text, lstrlenW(text));
}

}  // namespace

std::string ProgramFolder() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  if (length == 0 || length >= 32768) return {};
  const std::string folder = Utf8Path(path, static_cast<int>(length));
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

bool EnvironmentValue(const char* name, std::string& value) {
  const std::wstring wide_name = WidePath(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND && (value.clear(), true);
  std::wstring wide(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), size);
  value = Utf8Path(wide.data(), static_cast<int>(got));
  return true;
}

void StandardOutputBinary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

receipt::SettingsFileRead ReadFileAtStart(const std::string& path, char* area, std::size_t capacity) {
  return platform::ReadSettingsFileWide(WidePath(path).c_str(), area, capacity);
}

// The file's owner must be one of the administration, since an owner may
// always change the access list; and so must everyone that an entry of it
// that applies to the file allows to write. Who is an administrator besides
// SYSTEM and the Administrators group is not asked: an administrator's own
// file is refused until the group or SYSTEM owns it.
std::string OthersMayWrite(const std::string& path) {
  PSID owner = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(WidePath(path).c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                            &access, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return "its owner and access list cannot be read (Windows error " + std::to_string(error) + ")";
  }
  const LocalMemory held(descriptor);
  const std::vector<unsigned long long> self = OwnAccount();
  if (owner == nullptr || !IsAdministration(owner, self)) {
    return "it belongs to " + (owner != nullptr ? AccountName(owner) : std::string("no one")) +
           ", not to SYSTEM, the Administrators or the service's account";
  }
  if (access == nullptr) return "anyone may write it: it has no access list";
  for (DWORD at = 0; at < access->AceCount; ++at) {
    void* entry = nullptr;
    if (!GetAce(access, at, &entry)) return "its access list cannot be read";
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE) != 0 ||
        (allowed->Mask & kWriteRights) == 0) {
      continue;
    }
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // OWNER RIGHTS stands for the owner, who is of the administration.
    if (!IsAdministration(sid, self) && !IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) {
      return AccountName(sid) + " may write it";
    }
  }
  return {};
}

// What the folder's entries allow to others than SYSTEM and the
// Administrators, each account once ("BUILTIN\\Users to change, Everyone to
// read"), whether for the folder itself or for what is made in it.
std::string OthersAllowed(const ACL& access) {
  std::vector<std::pair<std::string, bool>> others;  // the account, whether it may change
  for (DWORD at = 0; at < access.AceCount; ++at) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(&access), at, &entry)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) continue;
    const std::string name = AccountName(sid);
    const bool changes = (allowed->Mask & (kWriteRights | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | DELETE)) != 0;
    auto seen = std::find_if(others.begin(), others.end(), [&](const auto& other) { return other.first == name; });
    if (seen == others.end()) others.emplace_back(name, changes);
    else seen->second = seen->second || changes;
  }
  std::string text;
  for (const auto& [name, changes] : others) {
    text += (text.empty() ? "" : ", ") + name + (changes ? " to change" : " to read");
  }
  return text;
}

FolderNarrowing NarrowToAdministration(const std::string& folder) {
  const std::wstring path = WidePath(folder);
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                            nullptr, &descriptor);
  FolderNarrowing narrowing;
  {
    const LocalMemory held(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool guarded = error == ERROR_SUCCESS && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                         (control & SE_DACL_PROTECTED) != 0;
    if (error != ERROR_SUCCESS) {
      narrowing.found = "what its access list cannot tell (Windows error " + std::to_string(error) + ")";
    } else if (access == nullptr) {
      narrowing.found = "anyone everything (it had no access list)";
    } else {
      narrowing.found = OthersAllowed(*access);
      if (narrowing.found.empty() && !guarded) narrowing.found = "what the folder above it passes on";
    }
    if (narrowing.found.empty()) return narrowing;
  }
  narrowing.changed = true;
  // SYSTEM and the Administrators in full, for the folder, its files and
  // its subfolders; "P": none of ProgramData's entries come down to it.
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                            &wanted, nullptr)) {
    narrowing.error = GetLastError();
    return narrowing;
  }
  const LocalMemory held(wanted);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL wanted_access = nullptr;
  if (!GetSecurityDescriptorDacl(wanted, &present, &wanted_access, &defaulted)) {
    narrowing.error = GetLastError();
    return narrowing;
  }
  // Also gives the files and subfolders already there the folder's entries
  // in place of those they had taken from it.
  narrowing.error = SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, wanted_access, nullptr);
  return narrowing;
}

bool LocalTimeAt(int64_t seconds, LocalTime& local) {
  const auto moment = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(moment) != seconds) return false;
  struct tm civil{};
  if (localtime_s(&civil, &moment) != 0) return false;
  // The run-time gives no offset: the local fields read back as UTC differ
  // from the moment by it.
  struct tm as_utc = civil;
  const time_t read_back = _mkgmtime(&as_utc);
  if (read_back == static_cast<time_t>(-1)) return false;
  local = {civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday, civil.tm_hour, civil.tm_min, civil.tm_sec,
           static_cast<int32_t>(static_cast<int64_t>(read_back) - seconds)};
  return true;
}

}  // namespace serve
