// The service's request decoder, fed the way the service reads a connection: bytes arrive in two
// pieces, frames are taken from a growing buffer, and each payload is decoded by every request
// decoder. Properties: a frame taken is exactly what EncodeFrame writes for it and never exceeds
// the size limit; every request decoder accepts one encoding only (the payload it accepts is what
// the encoder writes back); a touch it accepts keeps its promised limits; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "wbio_protocol.h"

using namespace wyn::service;

namespace {

void CheckRequestDecoders(std::span<const std::uint8_t> p) {
  using wyn::fuzz::CheckCanonical;
  CheckCanonical<OpenSessionRequest>(p, DecodeOpenSession);
  CheckCanonical<CancelRequest>(p, DecodeCancel);
  CheckCanonical<VerifyRequest>(p, DecodeVerify);
  CheckCanonical<EnrollBeginRequest>(p, DecodeEnrollBegin);
  CheckCanonical<EnumEnrollmentsRequest>(p, DecodeEnumEnrollments);
  CheckCanonical<CaptureSampleRequest>(p, DecodeCaptureSample);
  CheckCanonical<DeleteTemplateRequest>(p, DecodeDeleteTemplate);
  CheckCanonical<GetPropertyRequest>(p, DecodeGetProperty);
  CheckCanonical<SetPropertyRequest>(p, DecodeSetProperty);
  CheckCanonical<ControlUnitRequest>(p, DecodeControlUnit);
  CheckCanonical<RegisterMonitorRequest>(p, DecodeRegisterMonitor);
  CheckCanonical<TouchRequest>(p, DecodeTouch);
  if (const auto touch = DecodeTouch(p)) {
    FUZZ_CHECK(touch->image.pixels.size() == std::size_t{touch->image.width} * touch->image.height);
    FUZZ_CHECK(touch->image.width <= kMaxImageSide && touch->image.height <= kMaxImageSide);
    FUZZ_CHECK(touch->fingerKey.size() <= kMaxFingerKey);
  }
  if (const auto open = DecodeOpenSession(p)) {
    FUZZ_CHECK(open->units.size() <= kMaxUnitsPerSession);
  }
  if (const auto control = DecodeControlUnit(p)) {
    FUZZ_CHECK(control->send.size() <= kMaxControlBuffer &&
               control->receiveCapacity <= kMaxControlReceive);
  }
  (void)DecodeU32(p);
  (void)DecodeU64(p);
  (void)DecodeIdentity(p);
  (void)DecodeFactor(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> buffer;
  const std::size_t split = size / 2;
  for (const auto& [first, last] : {std::pair{std::size_t{0}, split}, std::pair{split, size}}) {
    buffer.insert(buffer.end(), data + first, data + last);
    for (;;) {
      const std::vector<std::uint8_t> before = buffer;
      Frame frame;
      const FrameStatus status = TakeFrame(buffer, true, frame);
      if (status == FrameStatus::kMalformed) {
        return 0;  // the service closes the connection here
      }
      if (status == FrameStatus::kNeedMore) {
        FUZZ_CHECK(buffer == before);  // nothing is consumed until a whole frame is there
        break;
      }
      FUZZ_CHECK(frame.payload.size() <= kMaxBody);
      FUZZ_CHECK((frame.opcode & kReplyBit) == 0 && IsKnownOp(frame.opcode));
      const std::vector<std::uint8_t> encoded =
          EncodeFrame(frame.opcode, frame.requestId, frame.payload);
      FUZZ_CHECK(before.size() == encoded.size() + buffer.size());
      FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), before.begin()));
      CheckRequestDecoders(frame.payload);
      if (!RequestPayloadValid(frame.opcode, frame.payload)) {
        return 0;  // so does it on a payload its opcode does not take
      }
    }
  }
  return 0;
}
