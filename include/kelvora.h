/* Receipt library Kelvora.dll: one call prints one whole fiscal receipt on
 * the printer at a COM port, through the link library Tamblin.dll. Windows
 * looks for Tamblin.dll in the program's folder (or beside Kelvora.dll when
 * the program loads it with LoadLibraryEx and LOAD_WITH_ALTERED_SEARCH_PATH)
 * and refuses to load Kelvora.dll without it.
 *
 * On 32-bit Windows every function is __stdcall with an undecorated name.
 * Natively the same functions are plain C functions of libkelvora.so and
 * libtamblin.so.
 *
 * Amounts are Currency values: signed 64-bit counts of ten-thousandths
 * (12.5 is 125000). Each item array arrives as a pointer and the index of its
 * last element (-1 for an empty array); a null element of a text array is an
 * empty text. Texts are zero-terminated Windows-1251 bytes and reach the
 * printer unchanged.
 *
 * Calls must not overlap: make one call at a time, from any thread.
 *
 * Settings: the operator password that opens every receipt is four digits,
 * "4826" unless the environment variable KELVORA_OPERATOR_PASSWORD, or else
 * the key OperatorPassword in section [Kelvora] of Kelvora.ini in the folder
 * of Kelvora.dll, says otherwise; it is read at the first call. An opt-in
 * command trace (key TraceFile, or KELVORA_TRACE_FILE, which wins) appends one
 * line per command to that file, the password masked; off by default. The
 * decimal separator of the amounts that keep it (discounts and payments) is
 * the user's decimal symbol when the library loads, when that is one byte,
 * else ".".
 *
 * Failures: a receipt that cannot be printed as given is refused whole
 * before the port is opened (nothing is sent) with one line on standard
 * error that names the function, the item (by its array index, from 0) and
 * the reason; a program without a console sees it only in the trace. No call
 * takes memory from the heap, so none can fail for want of it, and none
 * raises an exception: every call returns. What the printer made of the
 * receipt is not reported (see the trace). */
#ifndef KELVORA_H
#define KELVORA_H

#include <stdint.h>

#if defined(_WIN32)
#define KELVORA_CALL __stdcall
#else
#define KELVORA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Prints a regular receipt on the port that Port names (handed to InitComm
 * unchanged): the opening, one line per item 0 to LastItem (none when
 * LastItem is negative), a payment line for PaymentD and one for PaymentP
 * when above zero, a line "nothing paid" when they add up to exactly zero,
 * and the closing. Item k is the k-th element of each of the six arrays;
 * elements after LastItem are not read. The price and quantity are written
 * with a full stop, the discount (only when above zero) and the payments
 * with the decimal separator. The receipt is refused whole when LastItem
 * passes the end of an array, the low 8 bits of an item's TaxGroup (its
 * tax-group byte) are a control byte, a digit, '-', '.', ',' or '*', an item
 * line would be longer than 220 bytes, or the settings refuse it. The printer's answers are not read and nothing is
 * reported: the receipt is sent whole even when the port did not open. The
 * caller's arrays and texts are never written. */
void KELVORA_CALL Redovna_smetka(int32_t Port, int64_t PaymentP, int64_t PaymentD, int32_t LastItem,
                                 const char* const* ItemText, int32_t ItemTextHigh,
                                 const char* const* ItemText2, int32_t ItemText2High,
                                 const int32_t* TaxGroup, int32_t TaxGroupHigh,
                                 const int64_t* Quantity, int32_t QuantityHigh,
                                 const int64_t* Price, int32_t PriceHigh,
                                 const int64_t* Discount, int32_t DiscountHigh);

/* Prints a storno (refund) receipt: the opening, the item lines as in
 * Redovna_smetka, the refund total and the closing. Refused and reported
 * like Redovna_smetka. */
void KELVORA_CALL Storno_smetka(int32_t Port, int32_t LastItem,
                                const char* const* ItemText, int32_t ItemTextHigh,
                                const char* const* ItemText2, int32_t ItemText2High,
                                const int32_t* TaxGroup, int32_t TaxGroupHigh,
                                const int64_t* Quantity, int32_t QuantityHigh,
                                const int64_t* Price, int32_t PriceHigh,
                                const int64_t* Discount, int32_t DiscountHigh);

/* Sends the one-byte command whose code is the low 8 bits of command on a
 * port that the caller opened with InitComm, with SequenceNumber unchanged,
 * and returns WriteCommand's result: 0 when the printer's reply was accepted,
 * -1 when not (a code byte of 0 sends nothing and gives -1). The reply itself
 * is not handed back. Neither opens nor closes the port. */
int32_t KELVORA_CALL AnsiWriteCommand(int32_t handle, int32_t SequenceNumber, int32_t command);

/* The link library's functions (Tamblin.dll / libtamblin.so), for hosts that
 * open a port for AnsiWriteCommand themselves. */
#ifndef KELVORA_LINK_FUNCTIONS
#define KELVORA_LINK_FUNCTIONS
/* Opens the COM port that the low 8 bits of Port name (0 means COM1).
 * Returns the port handle, or 0 when the port cannot be opened. */
int32_t KELVORA_CALL InitComm(int32_t Port);
/* Sends one command (1 to 220 bytes) and waits for the reply: 0 when one was
 * accepted (ReplyData, at least 252 bytes, and ReplyStatus, at least 7, then
 * hold it), -1 when not. */
int32_t KELVORA_CALL WriteCommand(int32_t handle, int32_t SequenceNumber, const char* command,
                                  char* ReplyData, char* ReplyStatus);
/* Closes a handle from InitComm; nonzero when it was closed. */
int32_t KELVORA_CALL CloseComm(int32_t handle);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELVORA_H */
