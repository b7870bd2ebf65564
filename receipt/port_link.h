// A call's link over a port of the caller's own, apart from the course of a
// call so that Kelvora.dll, which reaches the line only through Tamblin.dll's
// exports, carries none of it.
#pragma once

#include <stdint.h>

#include "port.h"
#include "receipt_call.h"

namespace receipt {

// A link over a port that `ports` opens for the call, each command through
// `exchange` (the service's: the checked exchange). It holds the port
// itself: the handle it gives is 1 while the port is open, 0 when it did
// not open, and a command without an open port gives -1 and sends nothing.
class PortLink final : public CallLink {
 public:
  PortLink(linklib::PortOpener& ports, linklib::PortExchange& exchange) : ports_(ports), exchange_(exchange) {}

  int32_t Open(int32_t Port) noexcept override;
  Result Send(int32_t handle, int32_t SequenceNumber, const char* command) noexcept override;
  int32_t Close(int32_t handle) noexcept override;

 private:
  linklib::PortOpener& ports_;
  linklib::PortExchange& exchange_;
  linklib::Port* port_ = nullptr;
};

}  // namespace receipt
