// A template database as the registry lists it, and the two registry writes the service makes of
// its own for one: the file name it chooses for an AutoName database, written back as FilePath.
// Also the database's match thresholds: the false match rates at which its pool identifies and
// verifies (values "IdentifyFalseMatchRate" and "VerifyFalseMatchRate" of its key, text in
// percent such as "0.001" or "0.001 %"), read once when a unit first matches against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// False match rates as fractions (0.001 % is 1e-5).
struct MatchThresholds {
  static constexpr double kDefaultIdentifyFmr = 1e-5;  // 0.001 %
  static constexpr double kDefaultVerifyFmr = 1e-4;    // 0.01 %
  // The rates a registry value may name: looser than 1 % would let strangers in, stricter than
  // 1e-6 % is beyond what the engine's calibration measures.
  static constexpr double kLoosestFmr = 1e-2;
  static constexpr double kStrictestFmr = 1e-8;
  double identifyFmr = kDefaultIdentifyFmr;
  double verifyFmr = kDefaultVerifyFmr;
};

// The thresholds of database `id`. A value that is missing gives the default; one that is not a
// percentage in range (or not text) gives the default too, with a sentence in `problems` naming
// the database, the value and the default taken.
MatchThresholds ReadMatchThresholds(const WINBIO_GUID& id, std::vector<std::string>& problems);

// Parses a false match rate given in percent ("0.001", "0.001 %", "1e-3%") into a fraction; false
// when the text is not a number or the rate is out of range.
bool ParseFalseMatchRate(std::u16string_view text, double& fmr);

// Writes a database's FilePath value (the service names files for AutoName databases).
bool WriteDatabaseFilePath(const WINBIO_GUID& id, const std::u16string& filePath);

// The name the service gives a database file when its registration leaves it to the service.
std::u16string AutoDatabasePath(const WINBIO_GUID& id);

}  // namespace wyn::service
