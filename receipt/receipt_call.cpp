#include "receipt_call.h"

#include <stdio.h>

#include <memory>
#include <string>

namespace receipt {

namespace {

// Closes the port on every way out of the call, exceptions included.
class PortGuard {
 public:
  PortGuard(const LinkFunctions& link, Trace& trace, const char* function, int32_t handle)
      : link_(link), trace_(trace), function_(function), handle_(handle) {}
  ~PortGuard() { trace_.NoteClosed(function_, handle_, link_.CloseComm(handle_)); }
  PortGuard(const PortGuard&) = delete;
  PortGuard& operator=(const PortGuard&) = delete;

  int32_t handle() const { return handle_; }

 private:
  const LinkFunctions& link_;
  Trace& trace_;
  const char* function_;
  int32_t handle_;
};

void ReportRefusal(const char* function, const std::string& why) {
  const std::string line = std::string("Kelvora: ") + function + " refused: " + why + "\n";
  fputs(line.c_str(), stderr);
  fflush(stderr);
}

}  // namespace

void SendReceipt(const LinkFunctions& link, const char* function, int32_t Port, const ReceiptCommands& receipt,
                 Trace* trace) {
  Trace untraced;
  Trace& call_trace = trace != nullptr ? *trace : untraced;
  if (!receipt.refusal.empty()) {
    ReportRefusal(function, receipt.refusal);
    call_trace.NoteRefused(function, receipt.refusal);
    return;
  }
  // Taken before the port opens, so that running out of memory never leaves
  // a receipt open on the printer.
  const auto reply_data = std::make_unique<char[]>(kReplyAreaSize);
  const auto reply_status = std::make_unique<char[]>(kReplyAreaSize);

  // A handle of 0 (the port did not open) is passed on like any other: the
  // link library refuses it command by command.
  const int32_t handle = link.InitComm(Port);
  const PortGuard port(link, call_trace, function, handle);
  call_trace.NoteOpened(function, Port, handle);
  for (const Command& command : receipt.commands) {
    const int32_t result = link.WriteCommand(port.handle(), command.SequenceNumber, command.text.c_str(),
                                             reply_data.get(), reply_status.get());
    call_trace.NoteCommand(function, port.handle(), command.SequenceNumber, command.text, command.hidden, result,
                           reply_status.get());
  }
}

int32_t SendRawCommand(const LinkFunctions& link, int32_t handle, int32_t SequenceNumber, int32_t command,
                       Trace* trace) {
  const char text[2] = {static_cast<char>(static_cast<uint32_t>(command) & 0xFFu), '\0'};
  char reply_data[kReplyAreaSize] = {};
  char reply_status[kReplyAreaSize] = {};
  const int32_t result = link.WriteCommand(handle, SequenceNumber, text, reply_data, reply_status);
  if (trace != nullptr) {
    trace->NoteCommand("AnsiWriteCommand", handle, SequenceNumber, text, {}, result, reply_status);
  }
  return result;
}

}  // namespace receipt
