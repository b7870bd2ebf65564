// A SQLite file layer over the platform's own that fails writes on demand,
// as a full disk or a failing one would: every write, sync and truncate of
// the database and its log is counted, and from the `fail_at`-th on (once,
// or until `Heal`) it fails. It can also hold every sync, as a slow disk
// would, until `ReleaseSyncs`. Installed as the default for every
// connection opened after `Install`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>

#include "sqlite3.h"

namespace failing_vfs {

struct State {
  sqlite3_vfs* real = nullptr;
  long calls = 0;       // writes, syncs and truncates seen
  long fail_at = -1;    // -1: none fails
  bool lasting = false; // a full disk: every later one fails too
  long failed = 0;
  int code = SQLITE_FULL;
  // Syncs held: each waits until released, or the guard has passed. In
  // atomics, looked at every millisecond: the Windows build's threads have
  // no std::mutex.
  std::atomic<bool> holding{false};
  std::atomic<int> held{0};  // syncs waiting now
  std::atomic<bool> guard_ran_out{false};
};

// How long a held sync waits at most: a guard against a hang.
inline constexpr std::chrono::milliseconds kHoldGuard{20000};

inline State& state() {
  static State instance;
  return instance;
}

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the real file, right after this struct
};

inline bool Fails() {
  State& s = state();
  const long call = s.calls++;
  const bool fails = s.fail_at >= 0 && (call == s.fail_at || (s.lasting && call > s.fail_at));
  if (fails) ++s.failed;
  return fails;
}

inline sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

inline int Close(sqlite3_file* file) { return Real(file)->pMethods->xClose(Real(file)); }
inline int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return Real(file)->pMethods->xRead(Real(file), data, amount, offset);
}
inline int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (Fails()) return state().code == SQLITE_FULL ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
}
inline int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (Fails()) return SQLITE_IOERR_TRUNCATE;
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
// Until `done` holds, or `guard` has passed: false then.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds guard) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    sqlite3_sleep(1);
  }
  return true;
}

inline void WaitWhileHeld() {
  State& s = state();
  if (!s.holding) return;
  ++s.held;
  if (!WaitFor([&s] { return !s.holding.load(); }, kHoldGuard)) s.guard_ran_out = true;
  --s.held;
}

inline int Sync(sqlite3_file* file, int flags) {
  WaitWhileHeld();
  if (Fails()) return SQLITE_IOERR_FSYNC;
  return Real(file)->pMethods->xSync(Real(file), flags);
}
inline int FileSize(sqlite3_file* file, sqlite3_int64* size) { return Real(file)->pMethods->xFileSize(Real(file), size); }
inline int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
inline int Unlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
inline int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
inline int FileControl(sqlite3_file* file, int op, void* arg) {
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
inline int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
inline int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

// Version 1 of the methods: no shared memory, which the journal's exclusive
// mode does not use, and no memory mapping.
inline const sqlite3_io_methods kMethods = {1,    &Close, &Read,          &Write,       &Truncate,
                                            &Sync, &FileSize, &Lock, &Unlock, &CheckReservedLock,
                                            &FileControl, &SectorSize, &DeviceCharacteristics,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

inline int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  State& s = state();
  File* wrapped = reinterpret_cast<File*>(file);
  wrapped->real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
  std::memset(wrapped->real, 0, static_cast<std::size_t>(s.real->szOsFile));
  const int opened = s.real->xOpen(s.real, name, wrapped->real, flags, out_flags);
  wrapped->base.pMethods = wrapped->real->pMethods != nullptr ? &kMethods : nullptr;
  (void)vfs;
  return opened;
}

inline int Delete(sqlite3_vfs*, const char* name, int sync) { return state().real->xDelete(state().real, name, sync); }
inline int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return state().real->xAccess(state().real, name, flags, out);
}
inline int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return state().real->xFullPathname(state().real, name, size, out);
}
inline int Randomness(sqlite3_vfs*, int size, char* out) { return state().real->xRandomness(state().real, size, out); }
inline int Sleep(sqlite3_vfs*, int microseconds) { return state().real->xSleep(state().real, microseconds); }
inline int CurrentTime(sqlite3_vfs*, double* now) { return state().real->xCurrentTime(state().real, now); }
inline int LastError(sqlite3_vfs*, int size, char* out) {
  return state().real->xGetLastError != nullptr ? state().real->xGetLastError(state().real, size, out) : 0;
}

inline void Install() {
  static sqlite3_vfs vfs;
  State& s = state();
  if (s.real == nullptr) {
    s.real = sqlite3_vfs_find(nullptr);
    vfs = {1,       static_cast<int>(sizeof(File)) + s.real->szOsFile, s.real->mxPathname, nullptr, "failing",
           nullptr, &Open,  &Delete,  &Access,  &FullPathname, nullptr, nullptr, nullptr, nullptr,
           &Randomness, &Sleep, &CurrentTime, &LastError, nullptr, nullptr, nullptr, nullptr};
  }
  sqlite3_vfs_register(&vfs, 1);
}

// The platform's layer the default again, for the connections opened after
// this (those opened before keep theirs), and no write set to fail: the
// tests after this one in the same program see a disk as it is.
inline void Uninstall() {
  State& s = state();
  if (s.real != nullptr) sqlite3_vfs_register(s.real, 1);
  s.fail_at = -1;
  s.holding = false;
}

// From the `at`-th write on (counted from now): once, or until Heal.
inline void FailFrom(long at, bool lasting, int code = SQLITE_FULL) {
  State& s = state();
  s.calls = 0;
  s.failed = 0;
  s.fail_at = at;
  s.lasting = lasting;
  s.code = code;
}

inline void Heal() { state().fail_at = -1; }

// Every sync from now on waits, in the middle of its commit, until
// ReleaseSyncs (or kHoldGuard).
inline void HoldSyncs() {
  State& s = state();
  s.guard_ran_out = false;
  s.holding = true;
}

// Whether a sync is held now, waiting up to `wait` for one.
inline bool SyncHeld(std::chrono::milliseconds wait) {
  State& s = state();
  return WaitFor([&s] { return s.held.load() > 0; }, wait);
}

// Lets the held syncs go on. False when one of them went on by itself, as
// its guard ran out: nothing was held for as long as the caller thought.
inline bool ReleaseSyncs() {
  State& s = state();
  s.holding = false;
  return !s.guard_ran_out;
}

}  // namespace failing_vfs
