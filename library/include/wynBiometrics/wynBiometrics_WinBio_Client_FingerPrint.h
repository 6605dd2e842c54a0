// The fingerprint client: the biometric client with its factor fixed to fingerprints.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <cstdint>
#include <vector>

#include "wynBiometrics/wynBiometrics_WinBio_Client.h"

namespace wyn {

// A captured fingerprint image: 8-bit grey pixels, row by row, and the resolution the reader
// gave, in pixels per inch.
struct TwynFingerPrintImage {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint16_t HorizontalPpi = 0;
  std::uint16_t VerticalPpi = 0;
  std::vector<std::uint8_t> Pixels;
};

class WYN_API TwynBiometrics_WinBio_FingerPrint : public TwynBiometrics_WinBio_Client {
 public:
  // The biometric service's sensor control code for the last image of the caller's enrollment,
  // and a receive buffer that always holds it.
  static constexpr ULONG kLastEnrollSampleControlCode = 0x00000003;
  static constexpr SIZE_T kMaxEnrollSampleSize = 1024 * 1024 + 4096;

  explicit TwynBiometrics_WinBio_FingerPrint(TComponent* aOwner = nullptr);
  ~TwynBiometrics_WinBio_FingerPrint() override;

  // The image of the last capture of this session's enrollment in progress on the current unit,
  // good or bad, from the project's biometric service. False, with aImage unchanged, where there
  // is none to be had: no enrollment or no capture yet, a reader that gives no images
  // (match-on-chip), an asynchronous session, the Windows framework, or any failure (a sample
  // whose records do not fit the bytes returned among them). Raises nothing.
  bool LastEnrollSample(TwynFingerPrintImage& aImage) const noexcept;
};

}  // namespace wyn
