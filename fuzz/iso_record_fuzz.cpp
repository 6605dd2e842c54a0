// Reading ISO finger minutiae records. Any bytes: FromIsoRecord returns a template or an error
// and reads nothing outside them. A template it accepts is written back as a record that reads
// as the same template (written without extended data, so not always the same bytes), and it
// makes the round trip through the own format unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "wyn/engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> record(data, data + size);
  const auto decoded = wyn::engine::FromIsoRecord(std::span(record.data(), record.size()));
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message.empty());
    return 0;
  }
  const std::vector<std::uint8_t> written = wyn::engine::ToIsoRecord(decoded.value());
  FUZZ_CHECK(written.size() <= record.size());
  const auto again = wyn::engine::FromIsoRecord(written);
  FUZZ_CHECK(again.ok() && again.value() == decoded.value());
  const auto own = wyn::engine::DecodeTemplate(wyn::engine::EncodeTemplate(decoded.value()));
  FUZZ_CHECK(own.ok() && own.value() == decoded.value());
  return 0;
}
