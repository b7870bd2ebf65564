#include "answer.h"

#include "reply_frame.h"
#include "wire.h"

namespace sim {
namespace {

uint8_t NoiseByte(std::mt19937& random) {
  // The generator's raw output is the same everywhere, unlike the library's
  // distributions, so a seed gives the same garbage on every build.
  for (;;) {
    uint8_t byte = static_cast<uint8_t>(random() & 0xFF);
    if (!IsReaderControlByte(byte)) return byte;
  }
}

}  // namespace

Answer ComposeAnswer(const AnswerShape& shape, const Bytes& reply, std::mt19937& random) {
  Answer answer;
  answer.delay_ms = shape.delay_ms;
  for (uint32_t i = 0; i < shape.garbage; ++i) answer.bytes.push_back(NoiseByte(random));
  answer.bytes.insert(answer.bytes.end(), shape.syn, wire::kSyn);

  switch (shape.body) {
    case AnswerShape::Body::kNak:
      answer.bytes.push_back(wire::kNak);
      answer.kind = "nak";
      return answer;
    case AnswerShape::Body::kSilent:
      answer.kind = "silent";
      return answer;
    case AnswerShape::Body::kRaw:
      answer.bytes.insert(answer.bytes.end(), shape.raw.begin(), shape.raw.end());
      answer.kind = "raw";
      return answer;
    case AnswerShape::Body::kReply:
      break;
  }
  Bytes body = reply;
  // The separator stands before the status bytes, 0x05, the check
  // characters and ETX; SEQ and CMD echo the request and may be 0x04 too.
  constexpr size_t kAfterSeparator = kReplyStatusBytes + 1 + wire::kCheckCharacters + 1;
  if (shape.nosep && body.size() > kAfterSeparator) {
    body.erase(body.end() - static_cast<long>(kAfterSeparator) - 1);
  }
  if (shape.truncate && *shape.truncate < body.size()) body.resize(*shape.truncate);
  answer.bytes.insert(answer.bytes.end(), body.begin(), body.end());
  answer.kind = shape.truncate ? "truncate"
                : shape.nosep  ? "nosep"
                : shape.garbage ? "garbage"
                : shape.syn     ? "syn"
                                : "reply";
  return answer;
}

}  // namespace sim
