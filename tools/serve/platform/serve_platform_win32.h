// What the Windows service alone needs of the platform (serve_platform_win32.cpp).
#pragma once

#include <windows.h>

#include <string>

namespace serve {

// What NarrowToAdministration found and did.
struct FolderNarrowing {
  bool changed = false;          // the folder allowed more, and was set anew
  std::string found;             // what it allowed others, when changed
  DWORD error = ERROR_SUCCESS;   // why it could not be set, when changed
};

// Gives `folder` (in UTF-8) the access of SYSTEM and the Administrators only,
// in full, passed on to its files and subfolders and protected from what the
// folder above passes on, unless it has no more than that already. The
// service's settings, token, journal and log are theirs alone.
FolderNarrowing NarrowToAdministration(const std::string& folder);

}  // namespace serve
