// What observes a receipt call as it goes: the command trace, the print
// service's outcomes. Told of each step once it has happened; nothing it
// does steers the call.
#pragma once

#include <stdint.h>

#include <string_view>

#include "receipt_commands.h"

namespace receipt {

// Told of each step of a call as it happens (the trace is one). `function`
// names the call ("Redovna_smetka", ...).
class CallObserver {
 public:
  // A receipt refused before anything was sent, and why.
  virtual void NoteRefused(const char* function, std::string_view why) noexcept = 0;
  // After InitComm: the Port asked for and the handle it gave (0: not opened).
  virtual void NoteOpened(const char* function, int32_t Port, int32_t handle) noexcept = 0;
  // After one command, with what CallLink::Send gave. `hidden` bytes of the
  // text must never be shown.
  virtual void NoteCommand(const char* function, int32_t handle, int32_t SequenceNumber, std::string_view text,
                           HiddenBytes hidden, int32_t result, const char* ReplyStatus) noexcept = 0;
  // After CloseComm, with its result.
  virtual void NoteClosed(const char* function, int32_t handle, int32_t result) noexcept = 0;

 protected:
  CallObserver() = default;
  ~CallObserver() = default;
  CallObserver(const CallObserver&) = default;
  CallObserver& operator=(const CallObserver&) = default;
};

}  // namespace receipt
