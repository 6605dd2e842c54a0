// Decoding the project's own template format. Any bytes: DecodeTemplate returns a template or an
// error and reads nothing outside them. A record it accepts is the one the encoder writes for the
// template it returned (the format has one encoding per template), and that template also makes
// the round trip through the ISO record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "wyn/engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that a read past them is caught even for size 0.
  const std::vector<std::uint8_t> record(data, data + size);
  const auto decoded = wyn::engine::DecodeTemplate(std::span(record.data(), record.size()));
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(wyn::engine::EncodeTemplate(decoded.value()) == record);
  const auto iso = wyn::engine::FromIsoRecord(wyn::engine::ToIsoRecord(decoded.value()));
  FUZZ_CHECK(iso.ok());
  // The ISO record has one image size: equal only when the impressions share theirs.
  FUZZ_CHECK(iso->finger == decoded->finger &&
             iso->impressions.size() == decoded->impressions.size());
  for (std::size_t i = 0; i < iso->impressions.size(); ++i)
    FUZZ_CHECK(iso->impressions[i].minutiae == decoded->impressions[i].minutiae);
  return 0;
}
