/*
 * Builds the service's list of unit backends, digest before libfprint, and lists readers through a
 * temporary libfprint backend that enumerates devices afresh.
 */
#include "digest_unit.h"
#include "libfprint_unit.h"
#include "unit_backends.h"

namespace wyn::service {

std::vector<std::unique_ptr<UnitBackend>> MakeUnitBackends() {
  std::vector<std::unique_ptr<UnitBackend>> backends;
  backends.push_back(std::make_unique<DigestUnitBackend>());
  backends.push_back(std::make_unique<LibfprintBackend>());
  return backends;
}

bool ListReaders(std::vector<ReaderInfo>& readers) {
  readers = LibfprintBackend().Readers();
  return true;
}

}  // namespace wyn::service
