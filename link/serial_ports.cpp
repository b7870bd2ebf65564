#include "serial.h"
#include "tamblin.h"

namespace linklib {

Port* SerialPorts::Open(int32_t Port) {
  if (port_.handle() != 0) return nullptr;
  port_ = SerialPort(InitComm(Port));
  return port_.handle() != 0 ? &port_ : nullptr;
}

bool SerialPorts::Close(Port& port) {
  if (&port != &port_ || port_.handle() == 0) return false;
  const int32_t closed = CloseComm(port_.handle());
  port_ = SerialPort();
  return closed != 0;
}

}  // namespace linklib
