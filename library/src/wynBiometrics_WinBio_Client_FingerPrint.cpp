#include "wynBiometrics/wynBiometrics_WinBio_Client_FingerPrint.h"

#include <cstring>

#include "wyn/platform.h"

namespace wyn {

namespace {

// The one view of a raw sample as the service lays it out (WINBIO_BIR, header, ANSI 381 header,
// record, pixels), checked against the `size` bytes returned before anything is read.
bool ReadSample(const std::uint8_t* bytes, std::uint64_t size, TwynFingerPrintImage& aImage) {
  const auto fits = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  if (!fits(0, sizeof(WINBIO_BIR))) {
    return false;
  }
  WINBIO_BIR bir;
  std::memcpy(&bir, bytes, sizeof bir);
  const std::uint64_t ansiHeaderAt = bir.StandardDataBlock.Offset;
  const std::uint64_t recordAt = ansiHeaderAt + sizeof(WINBIO_BDB_ANSI_381_HEADER);
  const std::uint64_t pixelsAt = recordAt + sizeof(WINBIO_BDB_ANSI_381_RECORD);
  if (!fits(ansiHeaderAt,
            sizeof(WINBIO_BDB_ANSI_381_HEADER) + sizeof(WINBIO_BDB_ANSI_381_RECORD))) {
    return false;
  }
  WINBIO_BDB_ANSI_381_HEADER header;
  WINBIO_BDB_ANSI_381_RECORD record;
  std::memcpy(&header, bytes + ansiHeaderAt, sizeof header);
  std::memcpy(&record, bytes + recordAt, sizeof record);
  const std::uint64_t count =
      std::uint64_t{record.HorizontalLineLength} * record.VerticalLineLength;
  if (header.PixelDepth != 8 || count == 0 || !fits(pixelsAt, count)) {
    return false;
  }
  aImage.Width = record.HorizontalLineLength;
  aImage.Height = record.VerticalLineLength;
  aImage.HorizontalPpi = header.HorizontalImageResolution;
  aImage.VerticalPpi = header.VerticalImageResolution;
  aImage.Pixels.assign(bytes + pixelsAt, bytes + pixelsAt + count);
  return true;
}

}  // namespace

TwynBiometrics_WinBio_FingerPrint::TwynBiometrics_WinBio_FingerPrint(TComponent* aOwner)
    : TwynBiometrics_WinBio_Client(aOwner) {
  SetBiometricTypeValue(WINBIO_TYPE_FINGERPRINT);
}

TwynBiometrics_WinBio_FingerPrint::~TwynBiometrics_WinBio_FingerPrint() {
  StopCompletions();
}

bool TwynBiometrics_WinBio_FingerPrint::LastEnrollSample(
    TwynFingerPrintImage& aImage) const noexcept {
  // Another framework's sensor adapters would read the service's code as one of their own.
  if (!platform::FrameworkIsOwnService() || !SessionIsOpen() || Asynchronous()) {
    return false;
  }
  try {
    std::vector<std::uint8_t> buffer(kMaxEnrollSampleSize);
    SIZE_T received = 0;
    ULONG status = 0;
    const HRESULT hr = WinBioDLL()->ControlUnit(Session(), UnitId(), WINBIO_COMPONENT_SENSOR,
                                                kLastEnrollSampleControlCode, nullptr, 0,
                                                buffer.data(), buffer.size(), &received, &status);
    if (hr != S_OK || status != S_OK || received > buffer.size()) {
      return false;
    }
    TwynFingerPrintImage image;
    if (!ReadSample(buffer.data(), received, image)) {
      return false;
    }
    aImage = std::move(image);
    return true;
  } catch (...) {
    return false;  // no memory, or the module or the function is missing
  }
}

}  // namespace wyn
