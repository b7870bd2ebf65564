// The course of one receipt call over the link library: the receipt checked,
// the port opened, one command at a time whatever the last came to, the
// port closed. Every front door runs this one course over one link
// interface (CallLink): Kelvora.dll over the link library's three functions
// (LinkFunctions), kelvora-serve over a port it opens itself with the
// checked exchange (PortLink, port_link.h); they differ only in the link
// they pass, one option and what observes the call (the trace, the
// service's outcomes). The service checks a receipt when it is posted and
// runs the course from the port on when it prints it, with the proof of
// that one check (CheckedReceipt). Nothing here takes memory from the heap
// or throws.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <string_view>

#include "call_observer.h"
#include "receipt_commands.h"
#include "tamblin.h"
#include "text_area.h"
#include "trace.h"
#include "wire.h"

namespace receipt {

// Size of each of the two zero-filled areas that receive a reply: as large
// as the link library's own receive area, so whatever it copies out of it
// fits.
inline constexpr int kReplyAreaSize = wire::kReceiveArea;
static_assert(kReplyAreaSize >= wire::kMinReplyData && kReplyAreaSize >= wire::kMinReplyStatus);

// The link as one call uses it: LinkFunctions below or PortLink.
class CallLink {
 public:
  struct Result {
    int32_t result;            // WriteCommand's: 0 a reply was accepted, -1 none was
    const char* ReplyStatus;   // its six status bytes when the result is 0
  };
  // InitComm: the handle, 0 when the port did not open.
  virtual int32_t Open(int32_t Port) noexcept = 0;
  // One command, its text ending in a zero byte.
  virtual Result Send(int32_t handle, int32_t SequenceNumber, const char* command) noexcept = 0;
  // CloseComm's result.
  virtual int32_t Close(int32_t handle) noexcept = 0;

 protected:
  CallLink() = default;
  ~CallLink() = default;
  CallLink(const CallLink&) = default;
  CallLink& operator=(const CallLink&) = default;
};

// Kelvora.dll's link: the link library's three functions, which it reaches
// only through Tamblin.dll's exports, with two reply areas of
// kReplyAreaSize bytes, zero at first and kept from one command to the next,
// as WriteCommand writes them only for an accepted reply: one call's, so a
// call takes a link of its own.
class LinkFunctions final : public CallLink {
 public:
  using InitCommFunction = int32_t(TAMBLIN_CALL*)(int32_t Port);
  using WriteCommandFunction = int32_t(TAMBLIN_CALL*)(int32_t handle, int32_t SequenceNumber, const char* command,
                                                      char* ReplyData, char* ReplyStatus);
  using CloseCommFunction = int32_t(TAMBLIN_CALL*)(int32_t handle);

  LinkFunctions(InitCommFunction init, WriteCommandFunction write, CloseCommFunction close)
      : InitComm_(init), WriteCommand_(write), CloseComm_(close) {}

  int32_t Open(int32_t Port) noexcept override { return InitComm_(Port); }
  Result Send(int32_t handle, int32_t SequenceNumber, const char* command) noexcept override {
    return {WriteCommand_(handle, SequenceNumber, command, reply_data_, reply_status_), reply_status_};
  }
  int32_t Close(int32_t handle) noexcept override { return CloseComm_(handle); }

 private:
  InitCommFunction InitComm_;
  WriteCommandFunction WriteCommand_;
  CloseCommFunction CloseComm_;
  char reply_data_[kReplyAreaSize] = {};
  char reply_status_[kReplyAreaSize] = {};
};

// What a call does on a port that did not open (handle 0).
enum class UnopenedPort {
  // Kelvora.dll's contract: the handle is passed on like any other, each
  // command sent on it and the port closed; the link library refuses it
  // command by command.
  kPassOn,
  // The service's: nothing is sent and nothing closed.
  kSendNothing,
};

enum class CallEnd {
  kRefused,     // nothing was opened or sent
  kNotOpened,   // the port did not open and, as the option asked, nothing was sent
  kSent,        // every command was tried and the port closed
};

// Runs the receipt once: CheckReceipt (its refusal worded as the library
// words it, appended to `why`, and the part appended handed to the
// observer), then RunCheckedReceipt. Not reentrant: the reason is made in
// an area of its own.
CallEnd RunReceipt(CallLink& link, CallObserver& observer, const char* function, int32_t Port,
                   const ReceiptRequest& request, const ReceiptSettings& settings, TextArea& why,
                   UnopenedPort unopened);

// Runs a receipt checked before, with the settings it passed with: InitComm,
// every command of EmitReceipt whatever the last came to, CloseComm on every
// way out once the port was asked for, save for a port that did not open
// under kSendNothing. Never kRefused.
CallEnd RunCheckedReceipt(CallLink& link, CallObserver& observer, const char* function, int32_t Port,
                          const CheckedReceipt& receipt, UnopenedPort unopened);

// Where a call's line for standard error goes: `length` bytes, ending in
// "\n", written whole.
using LineWriter = void (*)(const char* line, std::size_t length);

// Kelvora.dll's receipt call: sends the receipt whole on the port `Port`
// names over `link` (a LinkFunctions of this call). A refused receipt opens
// nothing and sends nothing: one line "Kelvora: <function> refused: <why>"
// goes to `report` instead. The replies and results steer nothing and are
// only told to `observer` (none when null). Not reentrant: the refusal line
// is built in one area of its own, as calls must not overlap anyway.
void SendReceipt(CallLink& link, LineWriter report, const char* function, int32_t Port,
                 const ReceiptRequest& request, const ReceiptSettings& settings, CallObserver* observer = nullptr);

// One WriteCommand of the one-byte command text made of the low 8 bits of
// `command`, on a port the caller opened, with `SequenceNumber` unchanged,
// over `link` (a LinkFunctions of this call). Returns WriteCommand's result.
int32_t SendRawCommand(CallLink& link, int32_t handle, int32_t SequenceNumber, int32_t command,
                       CallObserver* observer = nullptr);

}  // namespace receipt
