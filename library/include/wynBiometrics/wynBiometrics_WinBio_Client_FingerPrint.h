// The fingerprint client: the biometric client with its factor fixed to fingerprints.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include "wynBiometrics/wynBiometrics_WinBio_Client.h"

namespace wyn {

class WYN_API TwynBiometrics_WinBio_FingerPrint : public TwynBiometrics_WinBio_Client {
 public:
  explicit TwynBiometrics_WinBio_FingerPrint(TComponent* aOwner = nullptr);
  ~TwynBiometrics_WinBio_FingerPrint() override;
};

}  // namespace wyn
