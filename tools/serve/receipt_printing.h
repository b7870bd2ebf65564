// One receipt over the link library, as the receipt library's own call makes
// it (InitComm, one WriteCommand per command whatever it returns,
// CloseComm), with each command's outcome handed on as it comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "receipt_call.h"
#include "receipt_file.h"

namespace serve {

struct CommandOutcome {
  int32_t SequenceNumber = 0;
  std::string text;  // UTF-8, the operator password masked
  int32_t result = 0;
  std::string status_hex;  // empty when no reply was accepted
  std::string data_hex;
};

// Told of each command once WriteCommand has returned.
class CommandObserver {
 public:
  virtual void Sent(const CommandOutcome& outcome) = 0;

 protected:
  ~CommandObserver() = default;
};

enum class PrintEnd { kPrinted, kIncomplete, kPortUnavailable, kRefused };

// The reason the receipt library refuses `receipt` with `settings`; empty
// when it would send it.
std::string RefusalOf(const print::Receipt& receipt, const receipt::ReceiptSettings& settings);

// Prints `receipt` on COM`Port`. A refused receipt or a port that does not
// open sends nothing. `link_time` gets the time spent inside the link
// library's calls, the exchanges with the printer, which the service's own
// time leaves out. Not reentrant: calls on one port must not overlap.
PrintEnd PrintReceipt(const receipt::LinkFunctions& link, int32_t Port, const print::Receipt& receipt,
                      const receipt::ReceiptSettings& settings, CommandObserver& observer,
                      std::chrono::steady_clock::duration& link_time);

// The command text as an answer shows it: the hidden bytes as '*', decoded
// from Windows-1251.
std::string ShownCommandText(std::string_view text, receipt::HiddenBytes hidden);

}  // namespace serve
