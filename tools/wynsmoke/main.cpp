// A short tour of the library from a shell: version, machine store, administrator probe, and one
// framework call through the run-time binding. Prints what it did; exits 0 unless the library
// itself misbehaves.
#include <cstdio>
#include <string>

#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Classes.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

using wyn::platform::ToUtf8;

int main() {
  wyn::TwynBiometrics_Component component;
  std::printf("wynBiometrics version %s\n", ToUtf8(component.Version()).c_str());
  std::printf("machine root: %s\n", ToUtf8(wyn::platform::MachineRoot()).c_str());
  std::printf("administrator (may write machine configuration): %s\n",
              wyn::IsAdministrator() ? "yes" : "no");

  auto* dll = wyn::WinBioDLL();
  std::printf("framework library: %s, loaded: %s\n", ToUtf8(dll->DLLName()).c_str(),
              dll->GetLoadedDLL() ? "yes" : "no");
  try {
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    const HRESULT hr = dll->EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
    std::printf("EnumBiometricUnits: result 0x%08X, %zu unit(s)\n", static_cast<unsigned>(hr),
                static_cast<std::size_t>(count));
    for (SIZE_T i = 0; hr == S_OK && i < count; ++i) {
      std::printf("  unit %u: %s\n", units[i].UnitId,
                  ToUtf8(wyn::UnitDeviceInstanceId(units[i])).c_str());
    }
    if (units != nullptr) {
      dll->Free(units);
    }
  } catch (const wyn::Exception& e) {
    std::printf("framework call raised: %s\n", e.what());
  }
  std::printf("loaded after the call: %s\n", dll->GetLoadedDLL() ? "yes" : "no");
  return 0;
}
