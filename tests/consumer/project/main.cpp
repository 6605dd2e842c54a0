/*
 * Calls the library from a small program and reports through one printed line and the exit code.
 * With the argument "units" the code is 0 for S_OK and 1 for another result or a caught exception;
 * otherwise it is 0 after printing.
 */
#include <cstdio>
#include <cstring>

#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Classes.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

// consumer          the library's version and a record helper
// consumer units    one framework call: the library finds the installed module by itself
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "units") == 0) {
    try {
      WINBIO_UNIT_SCHEMA* units = nullptr;
      SIZE_T count = 0;
      const HRESULT hr =
          wyn::WinBioDLL()->EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
      // Tested apart from hr, so a list that came with a failing result is freed too.
      if (units != nullptr) {
        wyn::WinBioDLL()->Free(units);
      }
      std::printf("consumer: 0x%08X, %u unit(s)\n", static_cast<unsigned>(hr),
                  static_cast<unsigned>(count));
      return hr == S_OK ? 0 : 1;
    } catch (const std::exception& e) {
      std::printf("consumer: %s\n", e.what());
      return 1;
    }
  }
  wyn::TwynBiometrics_Component component;
  std::printf("consumer: %s %s\n", wyn::platform::ToUtf8(component.Version()).c_str(),
              wyn::platform::ToUtf8(wyn::GUIDToText(wyn::NullGUID)).c_str());
  return 0;
}
