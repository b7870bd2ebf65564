// The printer's serial message format: control bytes, frame layout and
// limits. The frame builder, the reply reader, the simulator and the tests
// all take these values from here.
#pragma once

#include <stdint.h>

namespace wire {

// Control bytes.
inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kSeparator = 0x04;   // reply: ends the data field
inline constexpr uint8_t kEndOfBody = 0x05;   // closes the body of both frames
inline constexpr uint8_t kNak = 0x15;         // printer only: dropped by the reader
inline constexpr uint8_t kSyn = 0x16;         // printer only: busy, keep waiting

// Whether the reply reader acts on `byte` wherever it stands in a reply
// (SOH, ETX, separator, NAK, SYN): such a byte in a reply's LEN, SEQ, CMD,
// data or status bytes is taken for a control byte.
constexpr bool IsReaderControlByte(uint8_t byte) {
  return byte == kSoh || byte == kEtx || byte == kSeparator || byte == kNak || byte == kSyn;
}

// The same bytes as a list, in ascending order, for what names them (the
// tools' messages and help texts).
inline constexpr uint8_t kReaderControlBytes[] = {kSoh, kEtx, kSeparator, kNak, kSyn};

constexpr bool ReaderControlBytesListed() {
  int listed = 0;
  for (uint8_t byte : kReaderControlBytes) listed += IsReaderControlByte(byte) ? 1 : 0;
  int acted_on = 0;
  for (int byte = 0; byte < 256; ++byte) acted_on += IsReaderControlByte(static_cast<uint8_t>(byte)) ? 1 : 0;
  for (unsigned i = 1; i < sizeof kReaderControlBytes; ++i) {
    if (kReaderControlBytes[i - 1] >= kReaderControlBytes[i]) return false;
  }
  return listed == acted_on && acted_on == static_cast<int>(sizeof kReaderControlBytes);
}
static_assert(ReaderControlBytesListed(), "kReaderControlBytes lists exactly the bytes IsReaderControlByte names");

// Whether a SEQ byte can be sent: a zero would end the request text, and the
// printer echoes SEQ in its reply, where a byte the reader acts on would cut
// or stretch the reply and leave the rest of it for the next command.
constexpr bool IsUsableSequenceByte(uint8_t seq) { return seq != 0 && !IsReaderControlByte(seq); }

// Request frame: SOH LEN SEQ CMD DATA... 0x05 C3 C2 C1 C0 ETX.
inline constexpr uint8_t kLenBase = 0x20;     // LEN = 0x20 + bytes from LEN through 0x05
inline constexpr uint8_t kCheckBase = 0x30;   // a check nibble n travels as 0x30 + n
inline constexpr int kCheckCharacters = 4;
inline constexpr int kMaxCommandText = 220;   // CMD plus at most 219 DATA bytes: LEN stays <= 0xFF
inline constexpr int kFrameOverhead = 9;      // SOH LEN SEQ 0x05 C3 C2 C1 C0 ETX
inline constexpr uint32_t kCommandIndex = 3;  // CMD, after SOH LEN SEQ, in both frames
inline constexpr int kMaxFrame = kMaxCommandText + kFrameOverhead;  // 229
// SOH, the four check characters and ETX: what a frame holds beyond the run
// that LEN counts (LEN through the end-of-body byte).
inline constexpr uint32_t kFrameOverheadOutsideLen = 1 + kCheckCharacters + 1;
// The end-of-body byte, the check characters and ETX end every frame.
inline constexpr uint32_t kFrameTail = 1 + kCheckCharacters + 1;
// LEN of a request without DATA: LEN, SEQ, CMD and the end-of-body byte.
inline constexpr uint8_t kShortestRequestLen = kLenBase + 4;
inline constexpr uint32_t kShortestRequestFrame = 4 + kFrameOverheadOutsideLen;  // 10

// Reply frame: SOH LEN SEQ CMD DATA... 0x04 S1..S6 0x05 K3 K2 K1 K0 ETX.
inline constexpr int kReplyDataIndex = 4;     // first data byte in the receive area
inline constexpr int kStatusBytes = 6;
inline constexpr int kMinReplyData = 252;     // smallest ReplyData area a caller may pass
inline constexpr int kMinReplyStatus = kStatusBytes + 1;
// LEN of a reply counts LEN, SEQ, CMD, DATA, the separator, the status and
// the end-of-body byte: one byte holds it for at most this much DATA.
inline constexpr uint32_t kReplyLenWithoutData = 3 + 1 + kStatusBytes + 1;
inline constexpr uint32_t kMaxReplyData = 0xFF - kLenBase - kReplyLenWithoutData;  // 212
inline constexpr uint32_t kMaxReplyFrame = kReplyLenWithoutData + kMaxReplyData + kFrameOverheadOutsideLen;

// Exchange.
inline constexpr int kReceiveArea = 256;      // 255 stored bytes, or 254 plus ETX and 0x00
inline constexpr int kMaxStored = 255;        // the wait ends when this many bytes are stored
inline constexpr uint32_t kSynPauseMs = 60;   // pause for each SYN of a busy printer
inline constexpr int kMaxSynPerWait = 20;     // the 21st SYN ends the wait
inline constexpr int kMinAcceptedCount = 8;   // a reply needs at least this many stored bytes
inline constexpr int kMinSeparatorIndex = 3;  // and its separator at this index or beyond
// A line that never stops sending SOH or NAK bytes would otherwise keep one
// wait going for ever; this many bytes (over a minute at 9600 baud) end it.
inline constexpr uint32_t kMaxBytesPerWait = 65536;

// Serial line.
inline constexpr uint32_t kBaudRate = 9600;
inline constexpr uint32_t kReadTimeoutMs = 500;  // one single-byte read gives up after this
inline constexpr int kBitsPerByte = 10;          // 8N1 on the wire

// Check characters of a frame body (LEN through the end-of-body byte): the
// unsigned sum S of the body's bytes, sent as four nibbles plus 0x30, the top
// one without a 4-bit mask.
constexpr void CheckCharacters(const uint8_t* body, uint32_t length, uint8_t out[kCheckCharacters]) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += body[i];
  out[0] = static_cast<uint8_t>((sum >> 12) + kCheckBase);
  out[1] = static_cast<uint8_t>(((sum >> 8) & 0x0F) + kCheckBase);
  out[2] = static_cast<uint8_t>(((sum >> 4) & 0x0F) + kCheckBase);
  out[3] = static_cast<uint8_t>((sum & 0x0F) + kCheckBase);
}

}  // namespace wire
