#include <cstdio>

#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Classes.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

int main() {
  wyn::TwynBiometrics_Component component;
  std::printf("consumer: %s %s\n", wyn::platform::ToUtf8(component.Version()).c_str(),
              wyn::platform::ToUtf8(wyn::GUIDToText(wyn::NullGUID)).c_str());
  return 0;
}
