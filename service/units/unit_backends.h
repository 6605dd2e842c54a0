// The unit factory's backends: the digest unit always, libfprint readers when the service is
// built with libfprint (CMake picks the source that makes the list).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "biometric_unit.h"

namespace wyn::service {

std::vector<std::unique_ptr<UnitBackend>> MakeUnitBackends();

// A reader libfprint finds.
struct ReaderInfo {
  std::string driver;
  std::string device;
  std::string name;
  int stages = 0;
};

// The readers present now; false when the service is built without readers.
bool ListReaders(std::vector<ReaderInfo>& readers);

}  // namespace wyn::service
