/* exports_host: loads a module as a host does and looks up the given exports
 * by name and by ordinal: "exports_host <dll> Name=Ordinal ...". Prints one
 * line per export, "<name> <ordinal> same|differs|missing". Exit status 0
 * when every export was found by both and they agree, 1 when not, 2 when the
 * module did not load (then it prints "load failed <error>"). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  HMODULE module;
  int i, ok = 1;
  if (argc < 2) return 2;
  /* Lets the loader find the module's own imports in its folder. */
  module = LoadLibraryExA(argv[1], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == NULL) {
    printf("load failed %lu\n", (unsigned long)GetLastError());
    return 2;
  }
  for (i = 2; i < argc; ++i) {
    char name[128];
    const char* eq = strchr(argv[i], '=');
    FARPROC by_name, by_ordinal;
    long ordinal;
    if (eq == NULL || (size_t)(eq - argv[i]) >= sizeof name) return 2;
    memcpy(name, argv[i], (size_t)(eq - argv[i]));
    name[eq - argv[i]] = 0;
    ordinal = strtol(eq + 1, NULL, 10);
    by_name = GetProcAddress(module, name);
    by_ordinal = GetProcAddress(module, (LPCSTR)(ULONG_PTR)ordinal);
    if (by_name == NULL || by_ordinal == NULL) {
      printf("%s %ld missing\n", name, ordinal);
      ok = 0;
    } else {
      printf("%s %ld %s\n", name, ordinal, by_name == by_ordinal ? "same" : "differs");
      if (by_name != by_ordinal) ok = 0;
    }
  }
  FreeLibrary(module);
  return ok ? 0 : 1;
}
