// The link library's exported functions: the C ABI over the portable
// exchange and the platform's serial port.
#include "decimal_text.h"
#include "exchange.h"
#include "serial.h"
#include "tamblin.h"

namespace {

// "Nemozam da go inicijaliziram COM<n> portot!\n" without the C library,
// which the delivered module does not link.
void ReportPortFailure(uint32_t number) {
  static constexpr char kBefore[] = "Nemozam da go inicijaliziram COM";
  static constexpr char kAfter[] = " portot!\n";
  char text[sizeof kBefore + 10 + sizeof kAfter];
  uint32_t n = 0;
  for (uint32_t i = 0; i + 1 < sizeof kBefore; ++i) text[n++] = kBefore[i];
  n += linklib::WriteDecimal(number, text + n);
  for (uint32_t i = 0; i + 1 < sizeof kAfter; ++i) text[n++] = kAfter[i];
  linklib::WriteStandardError(text, n);
}

}  // namespace

extern "C" int32_t TAMBLIN_CALL InitComm(int32_t Port) {
  uint32_t number = static_cast<uint32_t>(Port) & 0xFFu;
  if (number == 0) number = 1;
  const int32_t handle = linklib::OpenSerial(number);
  if (handle == 0) ReportPortFailure(number);
  return handle;
}

extern "C" int32_t TAMBLIN_CALL CloseComm(int32_t handle) {
  if (handle == 0) return 0;
  return linklib::CloseSerial(handle);
}

extern "C" int32_t TAMBLIN_CALL WriteCommand(int32_t handle, int32_t SequenceNumber, const char* command,
                                             char* ReplyData, char* ReplyStatus) {
  // The handle of a port that did not open: nothing can be sent on it.
  if (handle == 0) return -1;
  linklib::SerialPort port(handle);
  return linklib::WriteCommandOn(port, SequenceNumber, command, ReplyData, ReplyStatus);
}
