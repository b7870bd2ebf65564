// What the simulated printer does with a command: the data field of its
// reply. The faults decide separately whether and how the reply goes out.
#pragma once

#include "bytes.h"

namespace sim {

class Printer {
 public:
  // The data field answering `command` (CMD followed by DATA). An opening
  // ("0", "U") starts the next receipt and, like a closing ("8", "V"), answers
  // with the receipt's number as four digits ("0001" for the first since the
  // start); every other command answers with an empty data field. Never holds
  // a byte that the reply reader acts on.
  Bytes Execute(const Bytes& command);

 private:
  unsigned receipt_ = 0;  // number of the receipt opened last
};

}  // namespace sim
