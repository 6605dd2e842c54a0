// Reading a passphrase-sealed export of a pool's templates. The first byte picks what the rest is:
//   0  a whole file, opened with the fuzz key (kFuzzExportKey): the header reader on any bytes,
//      the seal's check, and what a file that opens holds;
//   1  a payload as the seal holds it (the decoder behind the seal, which a fuzzer could not
//      reach through the seal), sealed with the fuzz key and opened again like a file.
// Properties: any bytes give entries or an error sentence, never a read outside them; what opens
// seals again to a file that opens to the same entries, and each entry's ISO record is decoded
// without harm.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "template_export.h"
#include "wyn/engine/engine.h"

namespace {

using namespace wyn::service;

void CheckEntries(const std::vector<ExportEntry>& entries) {
  const ExportKey key = wyn::fuzz::kFuzzExportKey;
  const ExportHeader header = NewExportHeader(FastKdfLimits());
  std::string error;
  const auto again = OpenExport(SealExport(header, key, entries), key, error);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FUZZ_CHECK(wyn::SameIdentity((*again)[i].identity, entries[i].identity));
    FUZZ_CHECK((*again)[i].subFactor == entries[i].subFactor);
    FUZZ_CHECK((*again)[i].isoRecord == entries[i].isoRecord);
    const auto finger = wyn::engine::FromIsoRecord(entries[i].isoRecord);
    FUZZ_CHECK(finger.ok() || !finger.error().message.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // A copy of exactly the bytes after the selector, so that a read past them is caught.
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  std::string error;
  if (data[0] == 0) {
    const auto entries = OpenExport(bytes, wyn::fuzz::kFuzzExportKey, error);
    if (!entries) {
      FUZZ_CHECK(!error.empty());
      return 0;
    }
    CheckEntries(*entries);
  } else if (data[0] == 1) {
    const auto entries = DecodeExportPayload(bytes, error);
    if (!entries) {
      FUZZ_CHECK(!error.empty());
      return 0;
    }
    CheckEntries(*entries);
  }
  return 0;
}
