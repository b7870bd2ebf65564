#include "port_link.h"

namespace receipt {

int32_t PortLink::Open(int32_t Port) noexcept {
  port_ = ports_.Open(Port);
  return port_ != nullptr ? 1 : 0;
}

CallLink::Result PortLink::Send(int32_t, int32_t SequenceNumber, const char* command) noexcept {
  if (port_ == nullptr) return {-1, exchange_.ReplyStatus()};
  return {exchange_.Send(*port_, SequenceNumber, command), exchange_.ReplyStatus()};
}

int32_t PortLink::Close(int32_t) noexcept {
  if (port_ == nullptr) return 0;
  const bool closed = ports_.Close(*port_);
  port_ = nullptr;
  return closed ? 1 : 0;
}

}  // namespace receipt
