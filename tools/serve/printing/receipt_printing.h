// One receipt over the link library through the receipt library's own
// course of a call (receipt_call.h: the port opened, each command sent
// whatever the last one came to, the port closed), for a receipt that the
// library checked when it was posted, with each command's outcome handed on
// as it comes. The service's course differs in two things alone: each
// exchange takes only the printer's own reply to the command
// (checked_exchange.h), so that "printed" means the printer said so, and a
// port that does not open is left alone, nothing sent or closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "checked_exchange.h"
#include "receipt_call.h"

namespace serve {

struct CommandOutcome {
  int32_t SequenceNumber = 0;
  std::string text;  // UTF-8, the operator password masked
  int32_t result = 0;  // WriteCommand's: 0 a reply was accepted, -1 none was
  std::string status_hex;  // empty when no reply was accepted
  std::string data_hex;
  // Why no reply was accepted ("no reply", "NAK", ...; empty when one was),
  // and whether the command went out whole.
  std::string reason;
  bool written = true;
};

// The reason an answer gives for `verdict`; empty for an accepted reply.
std::string_view ReasonOf(linklib::Verdict verdict);

// Told of each command once WriteCommand has returned.
class CommandObserver {
 public:
  virtual void Sent(const CommandOutcome& outcome) = 0;

 protected:
  ~CommandObserver() = default;
};

enum class PrintEnd { kPrinted, kIncomplete, kPortUnavailable };

// Prints `receipt`, checked when it was posted, on the port `ports` opens
// for COM`Port`, with the checked exchange (linklib::CheckedExchange) and the
// settings it passed with; it is not checked again. A port that does not
// open sends nothing. `link_time` gets the time spent inside the link, the
// port's opening, closing and exchanges with the printer, which the
// service's own time leaves out. Not reentrant: calls on one port must not
// overlap.
PrintEnd PrintChecked(linklib::PortOpener& ports, int32_t Port, const receipt::CheckedReceipt& receipt,
                      CommandObserver& observer, std::chrono::steady_clock::duration& link_time);

// The command text as an answer shows it: the hidden bytes as '*', decoded
// from Windows-1251.
std::string ShownCommandText(std::string_view text, receipt::HiddenBytes hidden);

}  // namespace serve
