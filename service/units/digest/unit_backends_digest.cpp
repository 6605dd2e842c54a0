#include "digest_unit.h"
#include "unit_backends.h"

namespace wyn::service {

std::vector<std::unique_ptr<UnitBackend>> MakeUnitBackends() {
  std::vector<std::unique_ptr<UnitBackend>> backends;
  backends.push_back(std::make_unique<DigestUnitBackend>());
  return backends;
}

bool ListReaders(std::vector<ReaderInfo>& readers) {
  readers.clear();
  return false;
}

}  // namespace wyn::service
