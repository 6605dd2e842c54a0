// The components applications place next to each other: a fingerprint client and a file storage.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <string>
#include <vector>

#include "wynBiometrics/wynBiometrics_WinBio_Client_FingerPrint.h"
#include "wynBiometrics/wynBiometrics_WinBio_Storage_File.h"

namespace wyn {

class WYN_API TwynWinBioFingerPrint : public TwynBiometrics_WinBio_FingerPrint {
 public:
  using TwynBiometrics_WinBio_FingerPrint::TwynBiometrics_WinBio_FingerPrint;
  ~TwynWinBioFingerPrint() override;

  // Hands the storage the client's biometric type when it is not null.
  void SetStorage(TwynBiometrics_WinBio_Storage* Value);
  void SetUsers(TwynBiometrics_WinBio_Users* Value);
};

class WYN_API TwynWinBioStorageFile : public TwynBiometrics_WinBio_Storage_File {
 public:
  using TwynBiometrics_WinBio_Storage_File::TwynBiometrics_WinBio_Storage_File;
  ~TwynWinBioStorageFile() override;
};

// The class names of the registered components, in registration order.
WYN_API std::vector<std::u16string> RegisteredComponents();

}  // namespace wyn
