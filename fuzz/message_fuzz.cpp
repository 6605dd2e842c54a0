// Feeds arbitrary bytes to the service's message decoder the way the service reads a connection:
// frames taken from a growing buffer, each payload checked by its opcode and, when valid,
// decoded and encoded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wbio_protocol.h"

using namespace wyn::service;

namespace {

template <class Decoded>
void RoundTrip(const std::optional<Decoded>& decoded) {
  if (decoded) {
    Writer w;
    Encode(w, *decoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> buffer;
  // The bytes arrive in two pieces, as a socket may deliver them.
  const std::size_t split = size / 2;
  for (const auto& [first, last] : {std::pair{std::size_t{0}, split}, std::pair{split, size}}) {
    buffer.insert(buffer.end(), data + first, data + last);
    Frame frame;
    for (;;) {
      const FrameStatus status = TakeFrame(buffer, true, frame);
      if (status != FrameStatus::kFrame) {
        if (status == FrameStatus::kMalformed) {
          return 0;  // the service closes the connection here
        }
        break;
      }
      if (frame.payload.size() > kMaxBody) {
        std::abort();
      }
      if (!RequestPayloadValid(frame.opcode, frame.payload)) {
        return 0;
      }
      RoundTrip(DecodeOpenSession(frame.payload));
      RoundTrip(DecodeCancel(frame.payload));
      RoundTrip(DecodeVerify(frame.payload));
      RoundTrip(DecodeEnrollBegin(frame.payload));
      RoundTrip(DecodeEnumEnrollments(frame.payload));
      RoundTrip(DecodeCaptureSample(frame.payload));
      RoundTrip(DecodeDeleteTemplate(frame.payload));
      RoundTrip(DecodeGetProperty(frame.payload));
      if (const auto touch = DecodeTouch(frame.payload)) {
        if (touch->image.pixels.size() != std::size_t{touch->image.width} * touch->image.height ||
            touch->fingerKey.size() > kMaxFingerKey) {
          std::abort();  // the decoder let through what it promises to refuse
        }
        RoundTrip(touch);
      }
      RoundTrip(DecodeOperationReply(frame.payload));
    }
  }
  return 0;
}
