// Splitting a raw sample (a BIR with its header block and one ANSI 381 view) into its views: the
// library's fingerprint client does it for the demo's capture and for `wbio capture`. The first
// byte picks the mode:
//   'B'  "B<bytes>": any bytes as the sample the framework returned, of exactly that size. The
//        client either reports a bad capture or raises OnCaptureSample with views and pixels
//        that all lie inside the sample; nothing else is raised and nothing is read outside it.
//   'I'  "I<width><height><purpose><flags><pixels>": an image made into a sample by the service's
//        builder splits back into the same size, purpose, flags and pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "sample_record.h"
#include "wyn/exception.h"
#include "wynBiometrics/wynBiometrics_Classes.h"
#include "wynBiometrics/wynBiometrics_WinBio_Client.h"

namespace {

// The client with its delivery step reachable; no session and no framework needed.
class Client : public wyn::TwynBiometrics_WinBio_Client {
 public:
  using TwynBiometrics_WinBio_Client::DeliverCaptureSample;
};

struct Seen {
  bool raised = false;
  WINBIO_BIR_HEADER header{};
  WINBIO_BDB_ANSI_381_RECORD record{};
  std::vector<std::uint8_t> pixels;
};

// Delivers `sample` (exactly its bytes, so that any read past them is caught) and reports what
// the handler saw, or nothing when the client reported a bad capture.
std::optional<Seen> Deliver(const std::vector<std::uint8_t>& sample) {
  // A heap block of exactly the sample's size: the framework hands out no more.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[sample.size()]);
  if (!sample.empty()) {
    std::memcpy(block.get(), sample.data(), sample.size());
  }
  Client client;
  Seen seen;
  client.SetOnCaptureSample([&](wyn::TObject*, const WINBIO_BIR&, const WINBIO_BIR_HEADER& header,
                                const WINBIO_BDB_ANSI_381_HEADER&,
                                const WINBIO_BDB_ANSI_381_RECORD& record,
                                const std::uint8_t* pixels) {
    seen.raised = true;
    seen.header = header;
    seen.record = record;
    const std::size_t count = std::size_t{record.HorizontalLineLength} * record.VerticalLineLength;
    const std::uint8_t* begin = block.get();
    FUZZ_CHECK(pixels >= begin && pixels + count <= begin + sample.size());
    seen.pixels.assign(pixels, pixels + count);
  });
  try {
    client.DeliverCaptureSample(S_OK, reinterpret_cast<const WINBIO_BIR*>(block.get()),
                                sample.size(), 0);
  } catch (const wyn::TwynBiometricsException& e) {
    FUZZ_CHECK(static_cast<HRESULT>(e.Code()) == WINBIO_E_BAD_CAPTURE && !seen.raised);
    return std::nullopt;
  }
  FUZZ_CHECK(seen.raised);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  if (data[0] == 'B') {
    (void)Deliver(std::vector<std::uint8_t>(data + 1, data + size));
    return 0;
  }
  if (data[0] != 'I' || size < 5) {
    return 0;
  }
  wyn::service::GreyImage image;
  image.width = data[1];
  image.height = data[2];
  image.pixels.assign(data + 5, data + size);
  image.pixels.resize(std::size_t{image.width} * image.height, 0x80);
  const WINBIO_BIR_PURPOSE purpose = data[3];
  const WINBIO_BIR_DATA_FLAGS flags = data[4];
  const std::optional<Seen> seen = Deliver(wyn::service::BuildSample(image, purpose, flags));
  FUZZ_CHECK(seen.has_value());
  FUZZ_CHECK(seen->record.HorizontalLineLength == image.width &&
             seen->record.VerticalLineLength == image.height);
  FUZZ_CHECK(seen->header.Purpose == purpose && seen->header.DataFlags == flags);
  FUZZ_CHECK(seen->pixels == image.pixels);
  return 0;
}
