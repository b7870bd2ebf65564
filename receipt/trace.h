// The opt-in command trace, for a shop's support person: what each call sent
// and what the printer answered, one line per command and one per event of
// the call, appended to a file that the shop names. The operator password is
// masked. Nothing here throws or allocates, and a file that cannot be opened
// or written only turns the trace off for the rest of the call, so a receipt
// goes out exactly as it would without a trace.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <string_view>

#include "call_observer.h"
#include "receipt_commands.h"

namespace receipt {

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};

// Where a trace takes the time of its lines from.
using LocalTimeSource = LocalTime (*)();

// The file that a trace appends to, as the platform opens it: only a regular
// file (created when missing), opened so that it never blocks; a FIFO, a
// device or a folder is never opened for writing.
struct TraceFileFunctions {
  // The open file, or -1 when it cannot or must not be opened.
  intptr_t (*Open)(const char* path) noexcept;
  // Whether all `size` bytes were appended.
  bool (*Append)(intptr_t file, const char* data, std::size_t size) noexcept;
  void (*Close)(intptr_t file) noexcept;
  // What ends each line in the file ("\r\n" where programs read lines so).
  const char* line_end;
};

// One call's trace, one observer of the call. Off until opened; every line
// is written to the file at once, so a host that dies in the middle of a
// receipt leaves what was sent so far.
class Trace final : public CallObserver {
 public:
  Trace() noexcept = default;
  ~Trace() { Close(); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Opens the zero-terminated `path` for appending through `files`. A null
  // or empty path, or a file that cannot be opened, leaves the trace off;
  // nothing is reported.
  void Open(const char* path, LocalTimeSource clock, const TraceFileFunctions& files) noexcept;
  void Close() noexcept;
  bool IsOn() const noexcept { return file_ != kNoFile; }

  // The first line of a call: which library, in which version, wrote it.
  void NoteCall(const char* function, std::string_view version) noexcept;
  // After InitComm: the Port asked for and the handle it gave (0: not opened).
  void NoteOpened(const char* function, int32_t Port, int32_t handle) noexcept override;
  // After one WriteCommand: the command, its result and, for an accepted
  // reply (0), the first six bytes of `ReplyStatus`. `hidden` bytes of the
  // text are shown as "*" and their hex as "**".
  void NoteCommand(const char* function, int32_t handle, int32_t SequenceNumber, std::string_view text,
                   HiddenBytes hidden, int32_t result, const char* ReplyStatus) noexcept override;
  // After CloseComm, with its result.
  void NoteClosed(const char* function, int32_t handle, int32_t result) noexcept override;
  // A receipt refused before anything was sent, and why.
  void NoteRefused(const char* function, std::string_view why) noexcept override;

 private:
  // Writes one line: the time and `function`, then what `body` appends.
  template <typename Body>
  void WriteLine(const char* function, Body&& body) noexcept;

  static constexpr intptr_t kNoFile = -1;
  intptr_t file_ = kNoFile;
  const TraceFileFunctions* files_ = nullptr;
  LocalTimeSource clock_ = nullptr;
};

}  // namespace receipt
