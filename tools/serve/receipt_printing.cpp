/*
 * Checks a receipt against the settings and prints it through a printer link, telling the observer
 * of each command. PrintReceipt builds a request over the item columns, checks it, opens the port
 * and has the receipt library emit the commands into ObservedSender, which exchanges them one by
 * one. Time spent in the link's calls adds up in the caller's link_time, the closing included.
 */
#include "receipt_printing.h"

#include <cstring>
#include <memory>

#include "cp1251.h"
#include "hex_text.h"
#include "library_receipt.h"
#include "receipt_commands.h"
#include "text_area.h"

namespace serve {
namespace {

// The request holds pointers into `columns`, not copies, so the columns must outlive it. Any kind
// other than regular becomes a storno.
receipt::ReceiptRequest RequestOf(const print::Receipt& receipt, const print::ItemColumns& columns) {
  const int32_t last = columns.last;
  const receipt::ItemArrays items{columns.text.data(),      last, columns.text2.data(), last,
                                  columns.tax_group.data(), last, columns.quantity.data(), last,
                                  columns.price.data(),     last, columns.discount.data(), last};
  using Kind = receipt::ReceiptRequest::Kind;
  const Kind kind = receipt.kind == print::ReceiptKind::kRegular ? Kind::kRegular : Kind::kStorno;
  return {kind, receipt.PaymentP, receipt.PaymentD, last, items};
}

using Clock = std::chrono::steady_clock;

class ObservedSender final : public receipt::CommandSink {
 public:
  ObservedSender(const PrinterLink& link, int32_t handle, CommandObserver& observer, Clock::duration& link_time)
      : link_(link), handle_(handle), observer_(observer), link_time_(link_time) {}

  void Take(int32_t SequenceNumber, std::string_view text, receipt::HiddenBytes hidden) override {
    CommandOutcome outcome;
    outcome.SequenceNumber = SequenceNumber;
    // Only the exchange is timed; masking, formatting and the observer's own work stay outside the
    // link's time.
    const Clock::time_point start = Clock::now();
    link_.Exchange(handle_, SequenceNumber, text.data(), reply_);
    link_time_ += Clock::now() - start;
    outcome.text = ShownCommandText(text, hidden);
    outcome.written = reply_.bytes_written == reply_.frame_length && reply_.frame_length != 0;
    outcome.reason = std::string(ReasonOf(reply_.verdict));
    if (reply_.verdict == comm::Verdict::kAccepted) {
      outcome.result = 0;
      outcome.status_hex = hex_text::FormatHexBytes(reply_.status, sizeof reply_.status);
      outcome.data_hex = hex_text::FormatHexBytes(reply_.data, reply_.data_length);
    } else {
      // The hex fields stay empty here, and the emission goes on: Take returns nothing that could
      // stop the commands that follow.
      outcome.result = -1;
      all_accepted_ = false;
    }
    observer_.Sent(outcome);
  }

  bool all_accepted() const { return all_accepted_; }

 private:
  const PrinterLink& link_;
  int32_t handle_;
  CommandObserver& observer_;
  Clock::duration& link_time_;
  bool all_accepted_ = true;
  // One reply is reused for all commands, so Take copies what it needs into the outcome before it
  // returns.
  comm::CheckedReply reply_;
};

// Serves as a unique_ptr deleter only to run at the end of a scope. It frees no memory: the
// pointer is to a local handle, which must be declared before the unique_ptr.
struct PortCloser {
  const PrinterLink& link;
  Clock::duration& link_time;
  void operator()(const int32_t* handle) const {
    const Clock::time_point start = Clock::now();
    link.CloseComm(*handle);
    link_time += Clock::now() - start;
  }
};

}  // namespace

std::string_view ReasonOf(comm::Verdict verdict) {
  switch (verdict) {
    case comm::Verdict::kAccepted: return "";
    case comm::Verdict::kNoReply: return "no reply";
    case comm::Verdict::kNak: return "NAK";
    case comm::Verdict::kBusy: return "busy past the limit";
    case comm::Verdict::kOtherCommand: return "a reply for another command";
    case comm::Verdict::kInvalidFrame: return "an invalid frame";
    case comm::Verdict::kNotWritten:
    case comm::Verdict::kBadCommand: return "not written";
  }
  return "no reply";
}

std::string ShownCommandText(std::string_view text, receipt::HiddenBytes hidden) {
  std::string masked(text);
  // The hidden range counts bytes of the undecoded text, so it is masked before decoding can shift
  // positions. The second bound keeps a range that reaches past the end inside the text.
  for (std::size_t i = hidden.offset; i < hidden.offset + hidden.length && i < masked.size(); ++i) masked[i] = '*';
  return cp1251::DecodeToUtf8(reinterpret_cast<const uint8_t*>(masked.data()), masked.size());
}

std::string RefusalOf(const print::Receipt& receipt, const receipt::ReceiptSettings& settings) {
  const print::ItemColumns columns(receipt);
  receipt::FixedText<512> why;
  if (receipt::CheckReceipt(RequestOf(receipt, columns), settings, why)) return {};
  // The view points into the local buffer, so the reason is copied out.
  return std::string(why.View());
}

PrintEnd PrintReceipt(const PrinterLink& link, int32_t Port, const print::Receipt& receipt,
                      const receipt::ReceiptSettings& settings, CommandObserver& observer,
                      Clock::duration& link_time) {
  const print::ItemColumns columns(receipt);
  const receipt::ReceiptRequest request = RequestOf(receipt, columns);
  receipt::FixedText<512> why;
  // Checked before the port is touched, so a refused receipt opens nothing. The reason is dropped
  // here; RefusalOf makes the same check and returns it.
  if (!receipt::CheckReceipt(request, settings, why)) return PrintEnd::kRefused;
  const Clock::time_point start = Clock::now();
  const int32_t handle = link.InitComm(Port);
  link_time += Clock::now() - start;
  // A handle of 0 means that the port did not open; returning before the closer exists leaves
  // nothing to close.
  if (handle == 0) return PrintEnd::kPortUnavailable;
  // Closed on every way out, a failing observer's too.
  const std::unique_ptr<const int32_t, PortCloser> open_port(&handle, PortCloser{link, link_time});
  ObservedSender sender(link, handle, observer, link_time);
  receipt::EmitReceipt(request, settings, sender);
  return sender.all_accepted() ? PrintEnd::kPrinted : PrintEnd::kIncomplete;
}

}  // namespace serve
