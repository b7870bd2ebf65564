/*
 * Prints one already checked receipt and turns the course of the call into service outcomes.
 * PrintChecked wraps the port link so that its calls are timed, then lets the receipt library
 * drive the commands. The link writes each printer reply into one shared CheckedExchange, and the
 * observer reads it back from there, so a reply has to be picked up before the next command
 * replaces it. One command without an accepted reply makes the whole receipt incomplete.
 */
#include "printing/receipt_printing.h"

#include "cp1251.h"
#include "hex_text.h"
#include "port_link.h"

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;

// A link with each call's time added to `link_time`.
class TimedLink final : public receipt::CallLink {
  template <class Call>
  auto Timed(Call call) {
    // The clock runs around the link's call alone. The time is added to the caller's total, which
    // is not reset here, so one variable can gather several calls.
    const Clock::time_point start = Clock::now();
    const auto result = call();
    link_time_ += Clock::now() - start;
    return result;
  }

 public:
  TimedLink(receipt::CallLink& link, Clock::duration& link_time) : link_(link), link_time_(link_time) {}

  int32_t Open(int32_t Port) noexcept override {
    return Timed([&] { return link_.Open(Port); });
  }
  Result Send(int32_t handle, int32_t SequenceNumber, const char* command) noexcept override {
    return Timed([&] { return link_.Send(handle, SequenceNumber, command); });
  }
  int32_t Close(int32_t handle) noexcept override {
    return Timed([&] { return link_.Close(handle); });
  }

 private:
  receipt::CallLink& link_;
  Clock::duration& link_time_;
};

// Each command's outcome, from the reply the checked exchange took, to the
// service's observer. Nothing thrown here can pass through the receipt
// library's course, which is built without unwinding: as before, a command
// that cannot be told ends the service rather than leave it unrecorded.
class OutcomeObserver final : public receipt::CallObserver {
 public:
  OutcomeObserver(const linklib::CheckedExchange& exchange, CommandObserver& observer)
      : exchange_(exchange), observer_(observer) {}

  // A receipt checked before is never refused.
  void NoteRefused(const char*, std::string_view) noexcept override {}
  void NoteOpened(const char*, int32_t, int32_t) noexcept override {}
  void NoteCommand(const char*, int32_t, int32_t SequenceNumber, std::string_view text, receipt::HiddenBytes hidden,
                   int32_t result, const char*) noexcept override {
    // This refers to the exchange's own reply, not a copy. Whatever the outcome needs is taken out
    // before the observer is told.
    const linklib::CheckedReply& reply = exchange_.reply();
    CommandOutcome outcome;
    outcome.SequenceNumber = SequenceNumber;
    outcome.text = ShownCommandText(text, hidden);
    // The second test matters when no frame was built: 0 bytes written of a frame of length 0
    // would otherwise count as sent whole.
    outcome.written = reply.bytes_written == reply.frame_length && reply.frame_length != 0;
    outcome.reason = std::string(ReasonOf(reply.verdict));
    outcome.result = result;
    if (result == 0) {
      outcome.status_hex = hex_text::FormatHexBytes(reply.status, sizeof reply.status);
      outcome.data_hex = hex_text::FormatHexBytes(reply.data, reply.data_length);
    } else {
      // Nothing sets this back to true, so a later accepted command cannot hide an earlier
      // failure.
      all_accepted_ = false;
    }
    observer_.Sent(outcome);
  }
  void NoteClosed(const char*, int32_t, int32_t) noexcept override {}

  bool all_accepted() const { return all_accepted_; }

 private:
  const linklib::CheckedExchange& exchange_;
  CommandObserver& observer_;
  bool all_accepted_ = true;
};

}  // namespace

std::string_view ReasonOf(linklib::Verdict verdict) {
  switch (verdict) {
    case linklib::Verdict::kAccepted: return "";
    case linklib::Verdict::kNoReply: return "no reply";
    case linklib::Verdict::kNak: return "NAK";
    case linklib::Verdict::kBusy: return "busy past the limit";
    case linklib::Verdict::kOtherCommand: return "a reply for another command";
    case linklib::Verdict::kInvalidFrame: return "an invalid frame";
    case linklib::Verdict::kNotWritten:
    case linklib::Verdict::kBadCommand: return "not written";
  }
  // The switch has no default, so a compiler can warn of a verdict added later. This line answers
  // for a value outside the enumeration.
  return "no reply";
}

std::string ShownCommandText(std::string_view text, receipt::HiddenBytes hidden) {
  std::string masked(text);
  // Masked before decoding, because the offsets count Windows-1251 bytes and a Cyrillic letter
  // becomes two bytes in UTF-8. With offset 3 and length 4, bytes 3 to 6 are hidden; in a text of
  // 5 bytes only 3 and 4 are.
  for (std::size_t i = hidden.offset; i < hidden.offset + hidden.length && i < masked.size(); ++i) masked[i] = '*';
  return cp1251::DecodeToUtf8(reinterpret_cast<const uint8_t*>(masked.data()), masked.size());
}

PrintEnd PrintChecked(linklib::PortOpener& ports, int32_t Port, const receipt::CheckedReceipt& receipt,
                      CommandObserver& observer, Clock::duration& link_time) {
  // Declared first because the link and the observer both refer to it and must not outlive it.
  linklib::CheckedExchange exchange;
  receipt::PortLink link(ports, exchange);
  TimedLink timed(link, link_time);
  OutcomeObserver outcomes(exchange, observer);
  const receipt::CallEnd end = receipt::RunCheckedReceipt(timed, outcomes, "kelvora-serve", Port, receipt,
                                                          receipt::UnopenedPort::kSendNothing);
  if (end == receipt::CallEnd::kNotOpened) return PrintEnd::kPortUnavailable;
  return outcomes.all_accepted() ? PrintEnd::kPrinted : PrintEnd::kIncomplete;
}

}  // namespace serve
