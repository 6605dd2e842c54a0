// What the service reads from the machine registry when it starts, and the keys that
// `wbiosrvc install-sensor` writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database_config.h"
#include "wyn/registry_paths.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::service {

// Registry paths, from HKEY_LOCAL_MACHINE.
using registry_paths::kConfigurationsTail;
using registry_paths::kDatabasesKey;
using registry_paths::kEnumKey;
using registry_paths::kServiceKey;
using registry_paths::kWinBioTail;

// The service's start type ("Start"): demand start, as a Windows installation registers it, so
// that a framework call that finds the service stopped starts it.
inline constexpr std::int32_t kServiceDemandStart = 3;

inline constexpr std::uint32_t kSensorModeBasic = 1;
inline constexpr std::uint32_t kSensorModeAdvanced = 2;

struct SensorConfiguration {
  std::uint32_t sensorMode = 0;
  bool systemSensor = false;
  WINBIO_GUID databaseId{};
};

struct DeviceConfig {
  std::u16string instanceId;  // "ROOT\WBIOVIRTUAL\0000"
  std::u16string backend;     // "SensorBackend"
  std::u16string driver;      // "SensorDriver": a reader's driver id (libfprint)
  std::u16string deviceId;    // "SensorDeviceId": the reader's device id within its driver
  std::u16string description;
  std::u16string manufacturer;
  std::u16string model;
  std::u16string serialNumber;
  std::vector<SensorConfiguration> configurations;
};

struct ServiceConfig {
  std::vector<DatabaseConfig> databases;  // in registry order
  std::vector<DeviceConfig> devices;      // in device-id order
  std::vector<std::string> warnings;      // entries skipped, and why
};

// Reads the databases and the sensor devices. Entries that cannot be used are skipped with a
// warning; a missing store gives an empty configuration.
ServiceConfig ReadServiceConfig();

// Registers a fingerprint database of file type that the service creates and names itself
// (AutoCreate, AutoName); values already there are kept. False when the key cannot be written.
bool RegisterFileDatabase(const WINBIO_GUID& id);

struct InstallResult {
  bool ok = false;
  std::string message;  // what was done, or what went wrong
  int devicesAdded = 0;
  WINBIO_GUID systemDatabase{};
};

// Makes sure `count` virtual sensor devices exist ("ROOT\WBIOVIRTUAL\0000" ...), each with a
// system-pool configuration "0", that the system database is registered and that the service has
// a start type (demand start when none is set); creates the machine store when it is missing.
// Existing keys and values are kept.
InstallResult InstallVirtualSensors(int count);

// A sensor device to register: its instance id, backend and, for readers, driver and device ids.
struct DeviceSpec {
  std::u16string instanceId;
  std::u16string backend;
  std::u16string driver;
  std::u16string deviceId;
  std::u16string description;
  std::u16string manufacturer;
  std::u16string model;
  std::u16string serialNumber;
};

// Registers readers (backend "libfprint") like the virtual sensors: one unit each, in the system
// pool. Existing keys and values are kept.
InstallResult InstallReaders(const std::vector<DeviceSpec>& readers);

// The instance id a reader gets: "ROOT\WBIOLIBFPRINT\<driver>_<device>".
std::u16string ReaderDeviceId(const std::string& driver, const std::string& device);

// The device instance id of the n-th virtual sensor (0-based).
std::u16string VirtualDeviceId(int index);

// A fresh random GUID (version 4).
WINBIO_GUID RandomGuid();

}  // namespace wyn::service
