// The course of one call over the link library: reply areas, InitComm, one
// WriteCommand per command whatever it returns, CloseComm. The link library
// is reached through a table of its three functions so that tests can stand
// in for it. Nothing here takes memory from the heap.
#pragma once

#include <stdint.h>

#include <cstddef>

#include "receipt_commands.h"
#include "tamblin.h"
#include "trace.h"

namespace receipt {

struct LinkFunctions {
  int32_t(TAMBLIN_CALL* InitComm)(int32_t Port);
  int32_t(TAMBLIN_CALL* WriteCommand)(int32_t handle, int32_t SequenceNumber, const char* command,
                                      char* ReplyData, char* ReplyStatus);
  int32_t(TAMBLIN_CALL* CloseComm)(int32_t handle);
};

// Where a call's line for standard error goes: `length` bytes, ending in
// "\n", written whole.
using LineWriter = void (*)(const char* line, std::size_t length);

// Size of each of the two zero-filled areas that receive a reply.
inline constexpr int kReplyAreaSize = 256;

// Sends the receipt whole on the port `Port` names. A refused receipt opens
// nothing and sends nothing: one line "Kelvora: <function> refused: <why>"
// goes to `report` instead. The replies and results steer nothing and are
// only written to `trace` (none when null). Not reentrant: the refusal line
// is built in one area of its own, as calls must not overlap anyway.
void SendReceipt(const LinkFunctions& link, LineWriter report, const char* function, int32_t Port,
                 const ReceiptRequest& request, const ReceiptSettings& settings, Trace* trace = nullptr);

// One WriteCommand of the one-byte command text made of the low 8 bits of
// `command`, on a port the caller opened, with `SequenceNumber` unchanged.
// The reply goes to areas of this call; returns WriteCommand's result.
int32_t SendRawCommand(const LinkFunctions& link, int32_t handle, int32_t SequenceNumber, int32_t command,
                       Trace* trace = nullptr);

}  // namespace receipt
