#include <windows.h>
#include <winternl.h>

#include <string>

#include "journal/journal_place.h"
#include "sqlite3.h"
#include "platform/wide_path_win32.h"

namespace serve {
namespace {

struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};

using QueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                            FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

// The id of the file that the full path `path` names, read from its
// folder's entry for it: the file itself is not opened. False when there is
// none. (kernel32 has no lookup of one name with its id; ntdll, in every
// process, has.)
bool IdNamed(const std::wstring& path, FileId& id) {
  static const auto query = reinterpret_cast<QueryDirectoryFile>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryDirectoryFile")));
  const std::size_t slash = path.find_last_of(L"\\/");
  if (query == nullptr || slash == std::wstring::npos || slash + 1 == path.size()) return false;
  // A drive's root keeps its separator.
  const std::wstring folder = path.substr(0, slash > 0 && path[slash - 1] == L':' ? slash + 1 : slash);
  std::wstring name = path.substr(slash + 1);
  const HANDLE directory =
      CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  UNICODE_STRING mask{bytes, bytes, name.data()};
  // One entry, its name at most a component's 255 characters, aligned for
  // its 64-bit fields.
  LONGLONG entry[(sizeof(FILE_ID_BOTH_DIR_INFO) + MAX_PATH * sizeof(WCHAR)) / sizeof(LONGLONG) + 1];
  IO_STATUS_BLOCK status{};
  BY_HANDLE_FILE_INFORMATION folder_info{};
  const bool found = GetFileInformationByHandle(directory, &folder_info) &&
                     query(directory, nullptr, nullptr, nullptr, &status, entry, sizeof entry,
                           FileIdBothDirectoryInformation, TRUE, &mask, TRUE) >= 0;
  CloseHandle(directory);
  if (!found) return false;
  const LARGE_INTEGER named = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(entry)->FileId;
  id = {folder_info.dwVolumeSerialNumber, static_cast<DWORD>(named.HighPart), named.LowPart};
  return true;
}

// Whether the file that SQLite holds open as `held` is no longer the one
// that `path` (UTF-8, as SQLite gives it) names. The path is not opened:
// while this process holds a lock on a file, Wine keeps the file of every
// handle to it open after the handle is closed, so opening and closing the
// database's path at each receipt would leave one more open file in the
// wineserver each time, until it has no more to give.
bool NoLongerNamed(HANDLE held, const char* path) {
  BY_HANDLE_FILE_INFORMATION info{};
  FileId named;
  // A file removed has no links left; one moved has another id than what
  // its old name names now.
  return path == nullptr || !GetFileInformationByHandle(held, &info) || info.nNumberOfLinks == 0 ||
         !IdNamed(WidePath(path), named) ||
         named != FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

PathKind KindOfPath(const std::string& path, std::string& what) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
    what = "Windows error " + std::to_string(error);
    return PathKind::kOther;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    what = "a folder";
    return PathKind::kOther;
  }
  // A device or a pipe has attributes too: only a file on a disk is one.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    what = "Windows error " + std::to_string(GetLastError());
    return PathKind::kOther;
  }
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  if (type == FILE_TYPE_DISK) return PathKind::kRegular;
  what = type == FILE_TYPE_PIPE ? "a pipe" : "a device";
  return PathKind::kOther;
}

MovedFile DatabaseMoved(sqlite3* db) {
  // SQLite's Windows VFS does not tell: the handles that it holds tell.
  const char* database = sqlite3_db_filename(db, "main");
  HANDLE held = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &held) != SQLITE_OK ||
      NoLongerNamed(held, database)) {
    return MovedFile::kDatabase;
  }
  // No log open: nothing in it to lose.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || log == nullptr ||
      log->pMethods == nullptr) {
    return MovedFile::kNone;
  }
  held = nullptr;
  if (log->pMethods->xFileControl(log, SQLITE_FCNTL_WIN32_GET_HANDLE, &held) != SQLITE_OK ||
      NoLongerNamed(held, sqlite3_filename_wal(database))) {
    return MovedFile::kWriteAheadLog;
  }
  return MovedFile::kNone;
}

FileReader::~FileReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileReader::Open(const std::string& path) {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  handle_ = reinterpret_cast<intptr_t>(file);
  return file != INVALID_HANDLE_VALUE;
}

int64_t FileReader::Read(char* buffer, std::size_t size) {
  if (handle_ == -1) return -1;
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return got;
}

}  // namespace serve
