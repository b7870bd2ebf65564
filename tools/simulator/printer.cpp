#include "printer.h"

#include <cstdio>

namespace sim {

Bytes Printer::Execute(const Bytes& command) {
  if (command.empty()) return {};
  switch (command[0]) {
    case '0':
    case 'U':
      receipt_ = receipt_ % 9999 + 1;
      [[fallthrough]];
    case '8':
    case 'V': {
      char number[8];
      std::snprintf(number, sizeof number, "%04u", receipt_);
      return Bytes(number, number + 4);
    }
    default:
      return {};
  }
}

}  // namespace sim
