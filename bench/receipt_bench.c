/* receipt_bench: times whole receipt calls of the receipt library, as a POS
 * program makes them.
 *
 *   receipt_bench <library> <port> <items> <calls>
 *
 * Makes <calls> regular receipts of <items> items each, paid with payment
 * type P, on the port, one after the other, and prints one line per call:
 *   call <seconds> [<peak heap bytes> <allocations>]
 * The heap figures (native build only) count what the call itself takes,
 * over what was held when it started. Built once for Windows (run under
 * Wine beside Kelvora.dll and Tamblin.dll) and once natively. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelvora.h"

typedef __typeof__(Redovna_smetka)* RegularFn;

#define MAX_ITEMS 1000

#if defined(_WIN32)
#include <windows.h>

static RegularFn LoadRegular(const char* path) {
  HMODULE module = LoadLibraryA(path);
  return module ? (RegularFn)(void*)GetProcAddress(module, "Redovna_smetka") : NULL;
}

static double Seconds(void) {
  static LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

static void StartHeapWatch(void) {}
static int ReadHeapWatch(size_t* peak, size_t* allocations) {
  (void)peak;
  (void)allocations;
  return 0;
}

#else
#include <dlfcn.h>
#include <malloc.h>
#include <time.h>

static RegularFn LoadRegular(const char* path) {
  void* module = dlopen(path, RTLD_NOW);
  if (module == NULL) fprintf(stderr, "%s\n", dlerror());
  return module ? (RegularFn)dlsym(module, "Redovna_smetka") : NULL;
}

static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The process's heap, counted by wrapping glibc's allocator: the receipt
 * library and the C++ run-time allocate through these. One thread only. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);

static size_t heap_now, heap_peak, heap_allocations;

static void Took(void* p) {
  if (p == NULL) return;
  heap_now += malloc_usable_size(p);
  if (heap_now > heap_peak) heap_peak = heap_now;
  ++heap_allocations;
}

static void Gives(void* p) {
  if (p != NULL) heap_now -= malloc_usable_size(p);
}

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Took(p);
  return p;
}

void* calloc(size_t count, size_t n) {
  void* p = __libc_calloc(count, n);
  Took(p);
  return p;
}

void* realloc(void* old, size_t n) {
  Gives(old);
  void* p = __libc_realloc(old, n);
  if (p == NULL && old != NULL && n != 0) {
    heap_now += malloc_usable_size(old); /* the old block stays */
  } else {
    Took(p);
  }
  return p;
}

void free(void* p) {
  Gives(p);
  __libc_free(p);
}

static size_t heap_base, allocations_base;

static void StartHeapWatch(void) {
  heap_base = heap_now;
  heap_peak = heap_now;
  allocations_base = heap_allocations;
}

static int ReadHeapWatch(size_t* peak, size_t* allocations) {
  *peak = heap_peak - heap_base;
  *allocations = heap_allocations - allocations_base;
  return 1;
}
#endif

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: receipt_bench <library> <port> <items> <calls>\n");
    return 2;
  }
  const int32_t port = atoi(argv[2]);
  const int items = atoi(argv[3]);
  const int calls = atoi(argv[4]);
  if (items < 1 || items > MAX_ITEMS || calls < 1) {
    fprintf(stderr, "receipt_bench: 1 to %d items and at least one call\n", MAX_ITEMS);
    return 2;
  }
  RegularFn regular = LoadRegular(argv[1]);
  if (regular == NULL) {
    fprintf(stderr, "receipt_bench: no Redovna_smetka in %s\n", argv[1]);
    return 1;
  }

  /* Ordinary shop items: a name, a second text, tax group B, 12.50 each,
   * quantity 1 to 3. */
  static char names[MAX_ITEMS][32];
  static const char* text[MAX_ITEMS];
  static const char* text2[MAX_ITEMS];
  static int32_t tax[MAX_ITEMS];
  static int64_t quantity[MAX_ITEMS], price[MAX_ITEMS], discount[MAX_ITEMS];
  int64_t total = 0;
  for (int i = 0; i < items; ++i) {
    snprintf(names[i], sizeof names[i], "Item %03d", i + 1);
    text[i] = names[i];
    text2[i] = "Kelvora bench";
    tax[i] = 'B';
    quantity[i] = (int64_t)(1 + i % 3) * 10000;
    price[i] = 125000;
    discount[i] = 0;
    total += price[i] * (1 + i % 3);
  }
  const int32_t last = items - 1;

  for (int c = 0; c < calls; ++c) {
    size_t peak = 0, allocations = 0;
    StartHeapWatch();
    const double start = Seconds();
    regular(port, total, 0, last, text, last, text2, last, tax, last, quantity, last, price, last, discount, last);
    const double took = Seconds() - start;
    if (ReadHeapWatch(&peak, &allocations)) {
      printf("call %.9f %zu %zu\n", took, peak, allocations);
    } else {
      printf("call %.9f\n", took);
    }
    fflush(stdout);
  }
  return 0;
}
