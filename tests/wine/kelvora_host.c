/* kelvora_host: a 32-bit host of the receipt library, as a POS program uses it.
 *
 *   kelvora_host receipt <dll> <receipt file>   one receipt call; prints "returned"
 *   kelvora_host threads <dll> <receipt file>   load, call, unload: prints the process's
 *                                               threads and windows before loading, once
 *                                               loaded and after unloading, and whether
 *                                               Kelvora.dll or Tamblin.dll is still loaded
 *   kelvora_host ansi <dll> <port> <seq> <command>  AnsiWriteCommand on a port opened with
 *                                               the link library's InitComm, then one more
 *                                               command on the same handle
 *   kelvora_host hold                           prints "holding" and waits until standard
 *                                               input ends: while it runs, the prefix's
 *                                               wineserver and services stay up between
 *                                               the test's programs
 *
 * A receipt file holds lines "kind regular|storno", "port N", "payment_p N",
 * "payment_d N", "last_item N" and per item
 * "item <tax group> <quantity> <price> <discount> <text hex|-> <text2 hex|->",
 * amounts in ten-thousandths; "-" is a null text; lines starting with "#" are comments. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <tlhelp32.h>

typedef void(__stdcall* RegularFn)(int32_t, int64_t, int64_t, int32_t, const char* const*, int32_t,
                                   const char* const*, int32_t, const int32_t*, int32_t, const int64_t*, int32_t,
                                   const int64_t*, int32_t, const int64_t*, int32_t);
typedef void(__stdcall* StornoFn)(int32_t, int32_t, const char* const*, int32_t, const char* const*, int32_t,
                                  const int32_t*, int32_t, const int64_t*, int32_t, const int64_t*, int32_t,
                                  const int64_t*, int32_t);
typedef int32_t(__stdcall* AnsiFn)(int32_t, int32_t, int32_t);
typedef int32_t(__stdcall* InitFn)(int32_t);
typedef int32_t(__stdcall* CloseFn)(int32_t);
typedef int32_t(__stdcall* WriteFn)(int32_t, int32_t, const char*, char*, char*);

#define MAX_ITEMS 512

typedef struct {
  int storno;
  int32_t port, last_item, count;
  int64_t payment_p, payment_d;
  char* text[MAX_ITEMS];
  char* text2[MAX_ITEMS];
  int32_t tax[MAX_ITEMS];
  int64_t quantity[MAX_ITEMS], price[MAX_ITEMS], discount[MAX_ITEMS];
} Receipt;

static Receipt receipt;

static char* FromHex(const char* hex) {
  size_t n = strlen(hex) / 2, i;
  char* out;
  if (strcmp(hex, "-") == 0) return NULL;
  out = (char*)calloc(n + 1, 1);
  for (i = 0; i < n; ++i) {
    unsigned v = 0;
    sscanf(hex + 2 * i, "%2x", &v);
    out[i] = (char)v;
  }
  return out;
}

static int ReadReceipt(const char* path) {
  char line[2048];
  FILE* f = fopen(path, "r");
  if (f == NULL) return 0;
  while (fgets(line, sizeof line, f)) {
    char key[32], a[1024], b[1024];
    long long q, p, d;
    long tax;
    if (line[0] == '#') continue;
    if (sscanf(line, "item %ld %lld %lld %lld %1023s %1023s", &tax, &q, &p, &d, a, b) == 6) {
      if (receipt.count >= MAX_ITEMS) return 0;
      receipt.tax[receipt.count] = (int32_t)tax;
      receipt.quantity[receipt.count] = q;
      receipt.price[receipt.count] = p;
      receipt.discount[receipt.count] = d;
      receipt.text[receipt.count] = FromHex(a);
      receipt.text2[receipt.count] = FromHex(b);
      receipt.count++;
    } else if (sscanf(line, "%31s %1023s", key, a) == 2) {
      if (strcmp(key, "kind") == 0) receipt.storno = strcmp(a, "storno") == 0;
      else if (strcmp(key, "port") == 0) receipt.port = (int32_t)strtol(a, NULL, 10);
      else if (strcmp(key, "payment_p") == 0) receipt.payment_p = strtoll(a, NULL, 10);
      else if (strcmp(key, "payment_d") == 0) receipt.payment_d = strtoll(a, NULL, 10);
      else if (strcmp(key, "last_item") == 0) receipt.last_item = (int32_t)strtol(a, NULL, 10);
    }
  }
  fclose(f);
  return 1;
}

static HMODULE Load(const char* path) {
  /* The loader then finds Tamblin.dll in the receipt library's own folder. */
  HMODULE m = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (m == NULL) printf("load failed %lu\n", (unsigned long)GetLastError());
  return m;
}

static void CallReceipt(HMODULE m) {
  int32_t high = receipt.count - 1;
  if (receipt.storno) {
    StornoFn f = (StornoFn)(void*)GetProcAddress(m, "Storno_smetka");
    f(receipt.port, receipt.last_item, (const char* const*)receipt.text, high, (const char* const*)receipt.text2,
      high, receipt.tax, high, receipt.quantity, high, receipt.price, high, receipt.discount, high);
  } else {
    RegularFn f = (RegularFn)(void*)GetProcAddress(m, "Redovna_smetka");
    f(receipt.port, receipt.payment_p, receipt.payment_d, receipt.last_item, (const char* const*)receipt.text, high,
      (const char* const*)receipt.text2, high, receipt.tax, high, receipt.quantity, high, receipt.price, high,
      receipt.discount, high);
  }
}

static int CountThreads(void) {
  THREADENTRY32 entry;
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  entry.dwSize = sizeof entry;
  if (Thread32First(snap, &entry)) {
    do {
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    } while (Thread32Next(snap, &entry));
  }
  CloseHandle(snap);
  return n;
}

static BOOL CALLBACK CountWindow(HWND w, LPARAM n) {
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (owner == GetCurrentProcessId()) ++*(int*)n;
  return TRUE;
}

/* Top-level windows of this process, whichever of its threads made them. */
static int CountWindows(void) {
  int n = 0;
  EnumWindows(CountWindow, (LPARAM)&n);
  return n;
}

static void WaitForInputEnd(void) {
  while (getchar() != EOF) {
  }
}

int main(int argc, char** argv) {
  HMODULE m;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 2 && strcmp(argv[1], "hold") == 0) {
    printf("holding\n");
    WaitForInputEnd();
    return 0;
  }
  if (argc < 3) return 2;
  if (strcmp(argv[1], "ansi") == 0 && argc == 6) {
    HMODULE link;
    int32_t handle, r, again;
    char data[256] = {0}, status[256] = {0};
    if ((m = Load(argv[2])) == NULL) return 3;
    link = GetModuleHandleA("Tamblin.dll");
    handle = ((InitFn)(void*)GetProcAddress(link, "InitComm"))(atoi(argv[3]));
    r = ((AnsiFn)(void*)GetProcAddress(m, "AnsiWriteCommand"))(handle, atoi(argv[4]), atoi(argv[5]));
    again = ((WriteFn)(void*)GetProcAddress(link, "WriteCommand"))(handle, atoi(argv[4]) + 1, "8", data, status);
    ((CloseFn)(void*)GetProcAddress(link, "CloseComm"))(handle);
    printf("ansi %d then %d\n", (int)r, (int)again);
    return 0;
  }
  if (argc != 4 || !ReadReceipt(argv[3])) return 2;
  if (strcmp(argv[1], "threads") == 0) {
    int threads[3], windows[3];
    threads[0] = CountThreads();
    windows[0] = CountWindows();
    if ((m = Load(argv[2])) == NULL) return 3;
    threads[1] = CountThreads();
    windows[1] = CountWindows();
    CallReceipt(m);
    FreeLibrary(m);
    threads[2] = CountThreads();
    windows[2] = CountWindows();
    printf("threads %d %d %d windows %d %d %d kelvora %d tamblin %d\n", threads[0], threads[1], threads[2],
           windows[0], windows[1], windows[2], GetModuleHandleA("Kelvora.dll") != NULL,
           GetModuleHandleA("Tamblin.dll") != NULL);
    return 0;
  }
  if ((m = Load(argv[2])) == NULL) return 3;
  CallReceipt(m);
  printf("returned\n");
  return 0;
}
