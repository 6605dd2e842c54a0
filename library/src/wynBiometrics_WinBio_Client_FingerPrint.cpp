#include "wynBiometrics/wynBiometrics_WinBio_Client_FingerPrint.h"

namespace wyn {

TwynBiometrics_WinBio_FingerPrint::TwynBiometrics_WinBio_FingerPrint(TComponent* aOwner)
    : TwynBiometrics_WinBio_Client(aOwner) {
  SetBiometricTypeValue(WINBIO_TYPE_FINGERPRINT);
}

TwynBiometrics_WinBio_FingerPrint::~TwynBiometrics_WinBio_FingerPrint() {
  StopCompletions();
}

}  // namespace wyn
