/*
 * Finishes the fingerprint and file storage components and lists the names of both.
 */
#include "wynBiometrics/wynBiometrics.h"

namespace wyn {

TwynWinBioFingerPrint::~TwynWinBioFingerPrint() {
  StopCompletions();  // before the object loses its most derived part
}

void TwynWinBioFingerPrint::SetStorage(TwynBiometrics_WinBio_Storage* Value) {
  SetStorageReference(Value);
  if (Value != nullptr) {
    // The storage takes over this component's biometric type; null is handed on above but has no
    // type to set.
    Value->SetBiometricType(BiometricType());
  }
}

void TwynWinBioFingerPrint::SetUsers(TwynBiometrics_WinBio_Users* Value) {
  SetUsersReference(Value);
}

TwynWinBioStorageFile::~TwynWinBioStorageFile() = default;

std::vector<std::u16string> RegisteredComponents() {
  return {u"TwynWinBioFingerPrint", u"TwynWinBioStorageFile"};
}

}  // namespace wyn
