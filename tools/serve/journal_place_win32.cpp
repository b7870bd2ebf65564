/*
 * Answers questions about files on Windows: what a path names, whether an open database is still
 * the file at its path, and what a file holds, read piece by piece. A file is known by its volume
 * and index, not by its name, so a rename or a replacement shows. Handles opened for a question
 * are closed before the answer is returned; FileReader keeps its own until the next Open or its
 * end.
 */
#include <windows.h>

#include <string>

#include "journal_place.h"
#include "sqlite3.h"
#include "wide_path_win32.h"

namespace serve {
namespace {

// Windows may give a deleted file's index to a new file, so two ids are compared while both files
// are still open.
struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(HANDLE file, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

}  // namespace

PathKind KindOfPath(const std::string& path, std::string& what) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // The first error means that the name is missing, the second that a folder on the way to it
    // is. Any other, such as access denied, does not prove that nothing is there, so it gives
    // kOther.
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

bool DatabaseMoved(sqlite3* db, const std::string& path) {
  // SQLite's Windows VFS does not tell; the open handle's file id is held
  // against the file id of what the path names now.
  HANDLE open_file = nullptr;
  // The handle stays SQLite's and is not closed here. Whatever cannot be found out, from here on,
  // counts as moved.
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &open_file) != SQLITE_OK ||
      open_file == nullptr || open_file == INVALID_HANDLE_VALUE) {
    return true;
  }
  FileId held, named;
  if (!IdOf(open_file, held)) return true;
  // Asking for attributes alone, and sharing everything, lets this open succeed beside SQLite's
  // own handle.
  const HANDLE now = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (now == INVALID_HANDLE_VALUE) return true;
  const bool same = IdOf(now, named) && named == held;
  CloseHandle(now);
  return !same;
}

FileReader::~FileReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileReader::Open(const std::string& path) {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // INVALID_HANDLE_VALUE is -1 as an integer, so a failed open leaves the reader closed, and Read
  // then returns -1.
  handle_ = reinterpret_cast<intptr_t>(file);
  return file != INVALID_HANDLE_VALUE;
}

int64_t FileReader::Read(char* buffer, std::size_t size) {
  if (handle_ == -1) return -1;
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so 0 means the end and -1 a failure.
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return got;
}

}  // namespace serve
