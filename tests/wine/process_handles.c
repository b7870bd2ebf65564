/* process_handles: how many handles a process holds, for the tests that hold
 * a program's handles level over a long run.
 *
 *   process_handles <image>   prints the number of handles of the one process
 *                             whose program is <image> (its full Windows
 *                             path, any case); exits 1 when no process or
 *                             more than one runs it
 *
 * The count is the system's list of every handle (SystemHandleInformation):
 * Wine's GetProcessHandleCount answers 0, and the count in its process list
 * is the size of the handle table, which only grows. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <winternl.h>

#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)

/* The list of every handle; NULL when it cannot be had. */
static SYSTEM_HANDLE_INFORMATION* AllHandles(void) {
  ULONG size = 1 << 16;
  for (;;) {
    SYSTEM_HANDLE_INFORMATION* all = malloc(size);
    ULONG needed = 0;
    if (all == NULL) return NULL;
    const NTSTATUS status = NtQuerySystemInformation(SystemHandleInformation, all, size, &needed);
    if (status >= 0) return all;
    free(all);
    if (status != STATUS_INFO_LENGTH_MISMATCH || size >= (1u << 30)) return NULL;
    size *= 2;
  }
}

static BOOL RunsImage(ULONG pid, const wchar_t* image) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  wchar_t name[MAX_PATH];
  DWORD length = MAX_PATH;
  BOOL runs = FALSE;
  if (process == NULL) return FALSE;
  if (QueryFullProcessImageNameW(process, 0, name, &length)) runs = lstrcmpiW(name, image) == 0;
  CloseHandle(process);
  return runs;
}

#define MAX_PROCESSES 4096

int wmain(int argc, wchar_t** argv) {
  SYSTEM_HANDLE_INFORMATION* all;
  static ULONG asked[MAX_PROCESSES];
  ULONG found = 0, count = 0, k, j, known = 0;
  int processes = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: process_handles <image>\n");
    return 2;
  }
  all = AllHandles();
  if (all == NULL) {
    fprintf(stderr, "process_handles: the system's handles cannot be listed\n");
    return 2;
  }
  for (k = 0; k < all->Count; ++k) {
    const ULONG pid = all->Handle[k].OwnerPid;
    for (j = 0; j < known && asked[j] != pid; ++j) {
    }
    if (j < known || known == MAX_PROCESSES) continue;
    asked[known++] = pid;
    if (pid != GetCurrentProcessId() && RunsImage(pid, argv[1])) {
      ++processes;
      found = pid;
    }
  }
  for (k = 0; k < all->Count; ++k) count += all->Handle[k].OwnerPid == found;
  free(all);
  if (processes != 1) {
    fprintf(stderr, "process_handles: %d processes run %ls\n", processes, argv[1]);
    return 1;
  }
  printf("%lu\n", count);
  return 0;
}
