/* Link library (module C_DLL.dll, delivered as Tamblin.dll): the printer's
 * serial message protocol on a COM port.
 *
 * On 32-bit Windows every function is __stdcall with an undecorated name;
 * natively they are plain C functions of libtamblin.so. Calls on one handle
 * must not overlap; calls on different handles are independent. Nothing here
 * keeps state between calls. */
#ifndef TAMBLIN_H
#define TAMBLIN_H

#include <stdint.h>

#if defined(_WIN32)
#define TAMBLIN_CALL __stdcall
#else
#define TAMBLIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens COMn for exclusive use, where n is the low 8 bits of Port (0 means 1),
 * at 9600 baud, 8 data bits, one stop bit, with a 500 ms read time-out
 * (natively raw, no parity, no flow control; on Windows parity checking,
 * XON/XOFF input, DTR and RTS off, the rest as the port was left). Returns
 * the port handle, never 0 for an open port; returns 0 and writes "Nemozam da go inicijaliziram COMn portot!" to standard error when
 * the port cannot be opened or configured. Natively COMn is /dev/ttyS<n-1>
 * unless the environment variable TAMBLIN_COM<n> names another device. */
int32_t TAMBLIN_CALL InitComm(int32_t Port);

/* Closes a handle from InitComm. Returns nonzero when it was closed, 0 when
 * not; the handle 0 returns 0 and touches nothing. */
int32_t TAMBLIN_CALL CloseComm(int32_t handle);

/* Sends one command (its code byte followed by its data, 1 to 220 bytes, no
 * 0x00) framed with the low 8 bits of SequenceNumber (1 to 255), then waits
 * for the printer's reply, riding out a busy printer. Returns 0 when a reply
 * was accepted: ReplyData (at least 252 bytes) then holds the reply's data
 * field and a 0x00, ReplyStatus (at least 7 bytes) its six status bytes and a
 * 0x00. Returns -1 when no acceptable reply came, and then writes neither
 * area. A command outside the limits, a zero SEQ, the handle 0 or a send that
 * stalls also give -1; a refused command sends nothing. A null ReplyData or
 * ReplyStatus is not written. Each silent read gives up after the port's
 * read time-out, so the wait ends once the printer stops answering (on
 * Windows a write can still be held by output flow control that another
 * program left on the port). */
int32_t TAMBLIN_CALL WriteCommand(int32_t handle, int32_t SequenceNumber, const char* command,
                                  char* ReplyData, char* ReplyStatus);

#ifdef __cplusplus
}
#endif

#endif /* TAMBLIN_H */
