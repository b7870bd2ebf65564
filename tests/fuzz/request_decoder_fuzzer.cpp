// Fuzzes the request decoder with any bytes, exactly as many as the input
// holds in an allocation of their own, so that a read past them is caught.
// A frame that it accepts is one that BuildFrame gives for its SEQ and
// command (where BuildFrame can frame them); a bad frame's reason points
// inside the frame that LEN calls for.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "codec.h"
#include "frame.h"
#include "fuzz_check.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) memcpy(bytes.get(), data, size);
  const auto detail = [&] { return fuzz::HexOf(bytes.get(), size); };
  const wire::DecodedRequest d = wire::DecodeRequest(bytes.get(), static_cast<uint32_t>(size));

  using P = wire::RequestProblem;
  if (d.problem != P::kIncomplete && d.problem != P::kNoSoh && d.problem != P::kLenBelowShortest) {
    if (d.length > size) fuzz::Fail("a verdict on bytes not yet received", detail());
    if (d.length < wire::kShortestRequestFrame || d.length > 0xFF - wire::kLenBase + wire::kFrameOverheadOutsideLen) {
      fuzz::Fail("frame length outside what LEN can call for", detail());
    }
  }
  if ((d.problem == P::kNoEtx || d.problem == P::kNoEndOfBody) &&
      (d.position >= d.length || bytes[d.position] != d.found)) {
    fuzz::Fail("the byte named is not the one at its place", detail());
  }
  if (d.problem != P::kNone) return 0;

  if (d.command < bytes.get() || d.command + d.command_length > bytes.get() + d.length || d.command_length == 0) {
    fuzz::Fail("command outside the frame", detail());
  }
  // Re-encoded: a SEQ or command byte of 0 cannot be framed by BuildFrame,
  // which ends its request text there.
  std::vector<uint8_t> request(1, d.seq);
  request.insert(request.end(), d.command, d.command + d.command_length);
  const bool has_zero = memchr(request.data(), 0, request.size()) != nullptr;
  request.push_back(0);
  if (has_zero) return 0;
  wire::Frame frame;
  if (!wire::BuildFrame(request.data(), frame)) fuzz::Fail("an accepted frame that cannot be built", detail());
  if (frame.length != d.length || memcmp(frame.bytes, bytes.get(), d.length) != 0) {
    fuzz::Fail("an accepted frame re-encodes to other bytes", detail());
  }
  return 0;
}
