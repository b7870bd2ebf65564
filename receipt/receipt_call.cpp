#include "receipt_call.h"

#include "settings.h"
#include "text_area.h"

namespace receipt {

namespace {

constexpr std::string_view kRefusalHead = "Kelvora: ";
constexpr std::string_view kRefusalMiddle = " refused: ";

// The refusal line: the longest reason names a settings file by its path.
char refusal_area[kMaxPath + 512];

// Closes the port on every way out of the call.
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

// Sends each command as it is made, with the call's two reply areas, and
// writes it to the trace with its result.
class Sender final : public CommandSink {
 public:
  Sender(const LinkFunctions& link, Trace& trace, const char* function, int32_t handle)
      : link_(link), trace_(trace), function_(function), handle_(handle) {}

  void Take(int32_t SequenceNumber, std::string_view text, HiddenBytes hidden) override {
    const int32_t result = link_.WriteCommand(handle_, SequenceNumber, text.data(), reply_data_, reply_status_);
    trace_.NoteCommand(function_, handle_, SequenceNumber, text, hidden, result, reply_status_);
  }

 private:
  const LinkFunctions& link_;
  Trace& trace_;
  const char* function_;
  int32_t handle_;
  char reply_data_[kReplyAreaSize] = {};
  char reply_status_[kReplyAreaSize] = {};
};

}  // namespace

void SendReceipt(const LinkFunctions& link, LineWriter report, const char* function, int32_t Port,
                 const ReceiptRequest& request, const ReceiptSettings& settings, Trace* trace) {
  Trace untraced;
  Trace& call_trace = trace != nullptr ? *trace : untraced;
  TextArea line(refusal_area, sizeof refusal_area);
  line.Append(kRefusalHead);
  line.Append(function);
  line.Append(kRefusalMiddle);
  const std::size_t head = line.size();
  if (!CheckReceipt(request, settings, line)) {
    call_trace.NoteRefused(function, std::string_view(line.c_str() + head, line.size() - head));
    line.Append('\n');
    report(line.c_str(), line.size());
    return;
  }
  // A handle of 0 (the port did not open) is passed on like any other: the
  // link library refuses it command by command.
  const int32_t handle = link.InitComm(Port);
  const PortGuard port(link, call_trace, function, handle);
  call_trace.NoteOpened(function, Port, handle);
  Sender sender(link, call_trace, function, port.handle());
  EmitReceipt(request, settings, sender);
}

int32_t SendRawCommand(const LinkFunctions& link, int32_t handle, int32_t SequenceNumber, int32_t command,
                       Trace* trace) {
  const char text[2] = {static_cast<char>(static_cast<uint32_t>(command) & 0xFFu), '\0'};
  char reply_data[kReplyAreaSize] = {};
  char reply_status[kReplyAreaSize] = {};
  const int32_t result = link.WriteCommand(handle, SequenceNumber, text, reply_data, reply_status);
  if (trace != nullptr) {
    trace->NoteCommand("AnsiWriteCommand", handle, SequenceNumber, std::string_view(text, text[0] != '\0'), {},
                       result, reply_status);
  }
  return result;
}

}  // namespace receipt
