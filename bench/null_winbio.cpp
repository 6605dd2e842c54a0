// The smallest framework module: two functions that do nothing, so that a benchmark measures the
// cost of the call path and not the work behind it.
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

#define NULL_WINBIO_EXPORT extern "C" __attribute__((visibility("default")))

NULL_WINBIO_EXPORT HRESULT WinBioCancel(WINBIO_SESSION_HANDLE SessionHandle) {
  return SessionHandle == 0 ? E_HANDLE : S_OK;
}

NULL_WINBIO_EXPORT HRESULT WinBioFree(PVOID Address) {
  return Address == nullptr ? S_OK : S_OK;
}
