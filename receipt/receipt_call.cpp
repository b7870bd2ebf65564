#include "receipt_call.h"

#include "settings.h"

namespace receipt {

namespace {

constexpr std::string_view kRefusalHead = "Kelvora: ";
constexpr std::string_view kRefusalMiddle = " refused: ";

// The refusal line: the longest reason names a settings file by its path.
char refusal_area[kMaxPath + 512];
// The check's reason before it is worded into that line: as long.
char reason_area[kMaxPath + 512];

// Closes the port on every way out of the call.
class PortGuard {
 public:
  PortGuard(CallLink& link, CallObserver& observer, const char* function, int32_t handle)
      : link_(link), observer_(observer), function_(function), handle_(handle) {}
  ~PortGuard() { observer_.NoteClosed(function_, handle_, link_.Close(handle_)); }
  PortGuard(const PortGuard&) = delete;
  PortGuard& operator=(const PortGuard&) = delete;

 private:
  CallLink& link_;
  CallObserver& observer_;
  const char* function_;
  int32_t handle_;
};

// Sends each command as it is made and tells the observer what it came to.
class Sender final : public CommandSink {
 public:
  Sender(CallLink& link, CallObserver& observer, const char* function, int32_t handle)
      : link_(link), observer_(observer), function_(function), handle_(handle) {}

  void Take(int32_t SequenceNumber, std::string_view text, HiddenBytes hidden) override {
    const CallLink::Result sent = link_.Send(handle_, SequenceNumber, text.data());
    observer_.NoteCommand(function_, handle_, SequenceNumber, text, hidden, sent.result, sent.ReplyStatus);
  }

 private:
  CallLink& link_;
  CallObserver& observer_;
  const char* function_;
  int32_t handle_;
};

// For a call that nobody observes.
class Unobserved final : public CallObserver {
 public:
  void NoteRefused(const char*, std::string_view) noexcept override {}
  void NoteOpened(const char*, int32_t, int32_t) noexcept override {}
  void NoteCommand(const char*, int32_t, int32_t, std::string_view, HiddenBytes, int32_t,
                   const char*) noexcept override {}
  void NoteClosed(const char*, int32_t, int32_t) noexcept override {}
};

}  // namespace

CallEnd RunReceipt(CallLink& link, CallObserver& observer, const char* function, int32_t Port,
                   const ReceiptRequest& request, const ReceiptSettings& settings, TextArea& why,
                   UnopenedPort unopened) {
  TextArea reason(reason_area, sizeof reason_area);
  Refusal refusal(reason);
  const std::optional<CheckedReceipt> checked = CheckReceipt(request, settings, refusal);
  if (!checked) {
    const std::size_t head = why.size();
    AppendRefusal(refusal, why);
    observer.NoteRefused(function, std::string_view(why.c_str() + head, why.size() - head));
    return CallEnd::kRefused;
  }
  return RunCheckedReceipt(link, observer, function, Port, *checked, unopened);
}

CallEnd RunCheckedReceipt(CallLink& link, CallObserver& observer, const char* function, int32_t Port,
                          const CheckedReceipt& receipt, UnopenedPort unopened) {
  const int32_t handle = link.Open(Port);
  observer.NoteOpened(function, Port, handle);
  if (handle == 0 && unopened == UnopenedPort::kSendNothing) return CallEnd::kNotOpened;
  const PortGuard port(link, observer, function, handle);
  Sender sender(link, observer, function, handle);
  EmitReceipt(receipt, sender);
  return CallEnd::kSent;
}

void SendReceipt(CallLink& link, LineWriter report, const char* function, int32_t Port,
                 const ReceiptRequest& request, const ReceiptSettings& settings, CallObserver* observer) {
  Unobserved unobserved;
  TextArea line(refusal_area, sizeof refusal_area);
  line.Append(kRefusalHead);
  line.Append(function);
  line.Append(kRefusalMiddle);
  // A handle of 0 (the port did not open) is passed on like any other: the
  // link library refuses it command by command.
  const CallEnd end = RunReceipt(link, observer != nullptr ? *observer : unobserved, function, Port, request,
                                 settings, line, UnopenedPort::kPassOn);
  if (end == CallEnd::kRefused) {
    line.Append('\n');
    report(line.c_str(), line.size());
  }
}

int32_t SendRawCommand(CallLink& link, int32_t handle, int32_t SequenceNumber, int32_t command,
                       CallObserver* observer) {
  const char text[2] = {static_cast<char>(static_cast<uint32_t>(command) & 0xFFu), '\0'};
  const CallLink::Result sent = link.Send(handle, SequenceNumber, text);
  if (observer != nullptr) {
    observer->NoteCommand("AnsiWriteCommand", handle, SequenceNumber, std::string_view(text, text[0] != '\0'), {},
                          sent.result, sent.ReplyStatus);
  }
  return sent.result;
}

}  // namespace receipt
