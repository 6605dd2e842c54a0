// A template database as the registry lists it, and the two registry writes the service makes of
// its own for one: the file name it chooses for an AutoName database, written back as FilePath.
#pragma once

#include <cstdint>
#include <string>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::service {

struct DatabaseConfig {
  WINBIO_GUID id{};
  std::uint32_t attributes = WINBIO_DATABASE_TYPE_FILE;
  bool autoCreate = false;
  bool autoName = false;
  std::uint32_t biometricType = 0;
  std::u16string connectionString;
  std::u16string filePath;  // Windows-style, as registered
  WINBIO_GUID format{};
  std::uint32_t initialSize = 0;
};

// Writes a database's FilePath value (the service names files for AutoName databases).
bool WriteDatabaseFilePath(const WINBIO_GUID& id, const std::u16string& filePath);

// The name the service gives a database file when its registration leaves it to the service.
std::u16string AutoDatabasePath(const WINBIO_GUID& id);

}  // namespace wyn::service
