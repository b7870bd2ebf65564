/* heap_host: counts what each export of the native receipt library takes
 * from the heap, as a POS program calls it.
 *
 *   heap_host <libkelvora.so> <libtamblin.so>
 *
 * Every malloc, calloc, realloc, memalign, posix_memalign and aligned_alloc
 * of the process is counted (C++'s operator new comes here too), and one
 * line per call is printed: "<call> <allocations>". The first line is a
 * control that allocates once itself, so that a counter that counts nothing
 * cannot pass. The library is loaded first and its first receipt call is the
 * first call of all: that one reads the settings. The port is COM1
 * (TAMBLIN_COM1 names it). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelvora.h"

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static size_t allocations;

void* malloc(size_t n) {
  ++allocations;
  return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
  ++allocations;
  return __libc_calloc(count, n);
}

void* realloc(void* old, size_t n) {
  ++allocations;
  return __libc_realloc(old, n);
}

void* memalign(size_t alignment, size_t n) {
  ++allocations;
  return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  ++allocations;
  return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  ++allocations;
  *out = __libc_memalign(alignment, n);
  return *out != NULL ? 0 : 12; /* ENOMEM */
}

typedef __typeof__(Redovna_smetka)* RegularFn;
typedef __typeof__(Storno_smetka)* StornoFn;
typedef __typeof__(AnsiWriteCommand)* AnsiFn;
typedef __typeof__(InitComm)* InitFn;
typedef __typeof__(CloseComm)* CloseFn;

#define MOST_ITEMS 300

static const char* texts[MOST_ITEMS];
static const char* texts2[MOST_ITEMS];
static int32_t tax_groups[MOST_ITEMS];
static int64_t quantities[MOST_ITEMS];
static int64_t prices[MOST_ITEMS];
static int64_t discounts[MOST_ITEMS];

static RegularFn regular;
static StornoFn storno;

static void Regular(int items) {
  regular(1, 5000000, 250000, items - 1, texts, MOST_ITEMS - 1, texts2, MOST_ITEMS - 1, tax_groups, MOST_ITEMS - 1,
          quantities, MOST_ITEMS - 1, prices, MOST_ITEMS - 1, discounts, MOST_ITEMS - 1);
}

static void Storno(int items) {
  storno(1, items - 1, texts, MOST_ITEMS - 1, texts2, MOST_ITEMS - 1, tax_groups, MOST_ITEMS - 1, quantities,
         MOST_ITEMS - 1, prices, MOST_ITEMS - 1, discounts, MOST_ITEMS - 1);
}

static void* Symbol(void* module, const char* name) {
  void* found = dlsym(module, name);
  if (found == NULL) {
    fprintf(stderr, "heap_host: %s not found\n", name);
    exit(2);
  }
  return found;
}

/* A function of a loaded library; ISO C has no cast from dlsym's pointer. */
#define BIND(function, module, name)          \
  do {                                        \
    void* found = Symbol(module, name);       \
    memcpy(&function, &found, sizeof found);  \
  } while (0)

/* Runs `call` and prints what it took from the heap. */
#define COUNT(name, call)                                      \
  do {                                                         \
    size_t before = allocations;                               \
    call;                                                      \
    printf("%s %zu\n", name, allocations - before);            \
    fflush(stdout);                                            \
  } while (0)

int main(int argc, char** argv) {
  void* library;
  void* link;
  InitFn init_comm;
  CloseFn close_comm;
  AnsiFn ansi;
  int32_t handle = 0;
  int32_t result = 0;
  int k;
  if (argc != 3) return 2;
  for (k = 0; k < MOST_ITEMS; ++k) {
    texts[k] = k % 2 == 0 ? "Tea" : NULL;
    texts2[k] = "\xE7\xE5\xEB\xE5\xED"; /* Windows-1251 text */
    tax_groups[k] = k % 3 == 0 ? 0xC1 : 'B';
    quantities[k] = 10000 + k;
    prices[k] = 15000 * (k + 1);
    discounts[k] = k % 4 == 0 ? 500 : 0;
  }
  /* Loaded before counting: what the loader takes is not the calls'. */
  link = dlopen(argv[2], RTLD_NOW | RTLD_GLOBAL);
  library = link != NULL ? dlopen(argv[1], RTLD_NOW) : NULL;
  if (library == NULL) {
    fprintf(stderr, "heap_host: %s\n", dlerror());
    return 2;
  }
  BIND(regular, library, "Redovna_smetka");
  BIND(storno, library, "Storno_smetka");
  BIND(ansi, library, "AnsiWriteCommand");
  BIND(init_comm, link, "InitComm");
  BIND(close_comm, link, "CloseComm");

  COUNT("control", free(malloc(16)));
  COUNT("first_call_regular_1", Regular(1));
  COUNT("regular_0", Regular(0));
  COUNT("regular_1", Regular(1));
  COUNT("regular_60", Regular(60));
  COUNT("regular_300", Regular(300));
  COUNT("storno_0", Storno(0));
  COUNT("storno_1", Storno(1));
  COUNT("storno_60", Storno(60));
  COUNT("storno_300", Storno(300));
  tax_groups[1] = '5'; /* runs into the price: refused */
  COUNT("refused", Regular(2));
  tax_groups[1] = 'B';
  handle = init_comm(1);
  COUNT("ansi", result = ansi(handle, 37, '8'));
  close_comm(handle);
  printf("ansi_result %d\n", (int)result);
  return 0;
}
