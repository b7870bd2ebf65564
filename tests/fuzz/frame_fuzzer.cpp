// Fuzzes BuildFrame and WriteCommandOn with any command text and sequence
// number: the first four input bytes are the sequence number (little-endian;
// a shorter input stands for a null command), the rest is the command text.
// Either the command is refused and nothing is written, or exactly the frame
// recomputed here goes out.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange.h"
#include "fake_port.h"
#include "frame.h"
#include "fuzz_check.h"
#include "wire.h"

namespace {

// An accepted reply with data "12", so a sent command is also read back.
const std::vector<int> kAnswer = {0x01, 0x2B, 0x25, 0x38, 0x31, 0x32, 0x04, 0x80, 0x81, 0x82,
                                  0x83, 0x84, 0x85, 0x05, 0x30, 0x30, 0x30, 0x30, 0x03};
const std::vector<uint8_t> kAnswerStatus = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};

// The request frame written out from the frame layout, apart from BuildFrame.
std::vector<uint8_t> ExpectedFrame(uint8_t seq, const uint8_t* command, size_t length) {
  std::vector<uint8_t> frame;
  frame.push_back(0x01);
  frame.push_back(static_cast<uint8_t>(0x24 + (length - 1)));
  frame.push_back(seq);
  for (size_t i = 0; i < length; ++i) frame.push_back(command[i]);
  frame.push_back(0x05);
  uint32_t sum = 0;
  for (size_t i = 1; i < frame.size(); ++i) sum += frame[i];  // the body: LEN through 0x05
  frame.push_back(static_cast<uint8_t>((sum >> 12) + 0x30));
  frame.push_back(static_cast<uint8_t>(((sum >> 8) & 0x0F) + 0x30));
  frame.push_back(static_cast<uint8_t>(((sum >> 4) & 0x0F) + 0x30));
  frame.push_back(static_cast<uint8_t>((sum & 0x0F) + 0x30));
  frame.push_back(0x03);
  return frame;
}

// What any valid frame looks like, whatever its command.
const char* FrameFault(const std::vector<uint8_t>& f, uint8_t seq, size_t length) {
  const size_t d = length - 1;
  if (f.size() != 10 + d) return "frame length is not 10 + d";
  if (f.front() != wire::kSoh || f.back() != wire::kEtx) return "frame not between SOH and ETX";
  if (f[1] != 0x24 + d) return "LEN is not 0x24 + d";
  if (f[2] != seq) return "SEQ byte";
  if (f[4 + d] != wire::kEndOfBody) return "no end-of-body byte after the data";
  for (size_t i = 5 + d; i < 9 + d; ++i) {
    if (f[i] < 0x30 || f[i] > 0x3F) return "check character outside 0x30..0x3F";
  }
  for (uint8_t b : f) {
    if (b == 0) return "0x00 inside the frame";
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const bool null_command = size < 4;
  uint32_t raw_seq = 0;
  for (size_t i = 0; i < 4 && i < size; ++i) raw_seq |= static_cast<uint32_t>(input[i]) << (8 * i);
  const auto sequence_number = static_cast<int32_t>(raw_seq);
  const auto seq = static_cast<uint8_t>(raw_seq & 0xFF);

  // The command text in an allocation of exactly its bytes and one 0x00, so
  // that reading past the terminator shows.
  const size_t text_size = null_command ? 0 : size - 4;
  std::unique_ptr<uint8_t[]> text(new uint8_t[text_size + 1]);
  if (text_size != 0) memcpy(text.get(), input + 4, text_size);
  text[text_size] = 0;
  const size_t length = null_command ? 0 : strlen(reinterpret_cast<const char*>(text.get()));
  const bool refused = null_command || length == 0 || length > wire::kMaxCommandText || seq == 0;
  const std::vector<uint8_t> want = refused ? std::vector<uint8_t>{} : ExpectedFrame(seq, text.get(), length);

  const auto detail = [&](const std::vector<uint8_t>& got) {
    return "seq " + std::to_string(sequence_number) + (null_command ? ", null command" : "") + ", command (" +
           std::to_string(length) + " bytes): " + fuzz::HexOf(text.get(), length) + "\nexpected: " +
           fuzz::HexOf(want) + "\ngot:      " + fuzz::HexOf(got);
  };

  // BuildFrame on the request text as WriteCommand forms it: SEQ, then the
  // command text with whatever follows its first 0x00.
  if (!null_command) {
    std::unique_ptr<uint8_t[]> request(new uint8_t[text_size + 2]);
    request[0] = seq;
    memcpy(request.get() + 1, text.get(), text_size + 1);
    auto frame = std::make_unique<wire::Frame>();
    frame->length = 0xDEAD;
    const bool built = wire::BuildFrame(request.get(), *frame);
    const std::vector<uint8_t> got(frame->bytes, frame->bytes + (frame->length <= wire::kMaxFrame ? frame->length : 0));
    if (built == refused) {
      fuzz::Fail(refused ? "BuildFrame framed a refused command" : "BuildFrame refused", detail(got));
    }
    if (refused && frame->length != 0) fuzz::Fail("refused frame not left empty", detail(got));
    if (!refused) {
      if (frame->length > wire::kMaxFrame) fuzz::Fail("frame longer than the largest", detail(got));
      if (got != want) fuzz::Fail("BuildFrame bytes", detail(got));
      if (frame->bytes[frame->length] != 0) fuzz::Fail("frame not zero-terminated", detail(got));
    }
  }

  fuzz::FencedArea data(wire::kMinReplyData);
  fuzz::FencedArea status(wire::kMinReplyStatus);
  linklib::ScriptedPort port(kAnswer);
  const char* command = null_command ? nullptr : reinterpret_cast<const char*>(text.get());
  const int32_t result = linklib::WriteCommandOn(port, sequence_number, command, data.data(), status.data());
  const std::vector<uint8_t>& sent = port.written;

  if (!data.GuardsIntact() || !status.GuardsIntact()) fuzz::Fail("wrote outside the reply areas", detail(sent));
  if (refused) {
    if (result != -1) fuzz::Fail("refused command did not give -1", detail(sent));
    if (!sent.empty()) fuzz::Fail("refused command sent bytes", detail(sent));
    if (port.read_calls != 0) fuzz::Fail("refused command waited for a reply", detail(sent));
    if (!data.UntouchedFrom(0) || !status.UntouchedFrom(0)) fuzz::Fail("refused command wrote the areas", detail(sent));
    return 0;
  }
  if (const char* fault = FrameFault(sent, seq, length)) fuzz::Fail(fault, detail(sent));
  if (sent != want) fuzz::Fail("sent frame", detail(sent));
  if (result != 0) fuzz::Fail("answered command did not give 0", detail(sent));
  if (data.at(0) != 0x31 || data.at(1) != 0x32 || data.at(2) != 0) fuzz::Fail("ReplyData of the answer", detail(sent));
  for (size_t i = 0; i < kAnswerStatus.size(); ++i) {
    if (status.at(i) != kAnswerStatus[i]) fuzz::Fail("ReplyStatus of the answer", detail(sent));
  }
  return 0;
}
