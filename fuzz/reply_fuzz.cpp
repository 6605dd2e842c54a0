// The client module's reply decoding: a byte stream from the service cut into frames as the
// client's channel does (16 KiB reads into a growing buffer), each reply payload decoded by the
// decoders the client uses: operation replies, session openings, events, pings and the three
// enumerations. Properties: a frame taken is exactly what EncodeFrame writes for it; every
// decoder's result written again decodes to the same bytes (the enumerations and events exactly
// to the payload); a record count never outruns the payload; nothing crashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "wbio_channel.h"
#include "wbio_protocol.h"

using namespace wyn::service;

namespace {

template <class Record>
void CheckRecords(std::span<const std::uint8_t> p) {
  HRESULT result = S_OK;
  const auto records = DecodeRecords<Record>(p, result);
  if (!records) {
    return;
  }
  FUZZ_CHECK(records->size() * sizeof(Record) <= p.size());
  const std::vector<std::uint8_t> again = EncodeRecords(result, *records);
  FUZZ_CHECK(std::equal(p.begin(), p.end(), again.begin(), again.end()));
  FUZZ_CHECK(ReplyResult(p) == result);
}

void CheckReplyDecoders(std::span<const std::uint8_t> p) {
  using wyn::fuzz::CheckCanonical;
  using wyn::fuzz::CheckStable;
  const auto reply = DecodeOperationReply(p);
  CheckStable(reply, DecodeOperationReply);
  if (reply) {
    FUZZ_CHECK(ReplyResult(p) == reply->result);
    FUZZ_CHECK(reply->bytes.size() <= p.size());
  }
  CheckStable(DecodeOpenSessionReply(p), DecodeOpenSessionReply);
  CheckCanonical<EventMessage>(p, DecodeEvent);
  CheckCanonical<PingReply>(p, DecodePingReply);
  CheckRecords<WINBIO_UNIT_SCHEMA>(p);
  CheckRecords<WINBIO_BSP_SCHEMA>(p);
  CheckRecords<WINBIO_STORAGE_SCHEMA>(p);
  if (p.size() < 4) {
    FUZZ_CHECK(ReplyResult(p) == E_FAIL);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kChunk = 16384;
  std::vector<std::uint8_t> buffer;
  for (std::size_t offset = 0; offset < size; offset += kChunk) {
    buffer.insert(buffer.end(), data + offset, data + std::min(size, offset + kChunk));
    for (;;) {
      const std::vector<std::uint8_t> before = buffer;
      Frame frame;
      const FrameStatus status = TakeFrame(buffer, false, frame);
      if (status == FrameStatus::kMalformed) {
        return 0;  // the client closes the connection here
      }
      if (status == FrameStatus::kNeedMore) {
        FUZZ_CHECK(buffer == before);
        break;
      }
      FUZZ_CHECK((frame.opcode & kReplyBit) != 0);
      FUZZ_CHECK(IsKnownOp(static_cast<std::uint16_t>(frame.opcode & ~kReplyBit)));
      const std::vector<std::uint8_t> encoded =
          EncodeFrame(frame.opcode, frame.requestId, frame.payload);
      FUZZ_CHECK(before.size() == encoded.size() + buffer.size());
      FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), before.begin()));
      CheckReplyDecoders(frame.payload);
    }
  }
  return 0;
}
