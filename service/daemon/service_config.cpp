/*
 * Reads the service's databases and sensor devices from the machine registry, and writes the keys
 * that register new devices. Reading passes one Registry object down through the helpers, each of
 * which opens the key it needs on it, and gathers entries into a ServiceConfig whose warnings say
 * why some were skipped. Installing goes through InstallDevices, which uses the same reading code
 * to find a system database already in use before it writes anything for the devices. Writes fill
 * in what is missing, so an install can be repeated.
 */
#include "service_config.h"

#include <sys/random.h>

#include <cctype>
#include <cstdio>
#include <string_view>

#include "wyn/configuration_name.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace wyn::service {

namespace {

using platform::kKeyRead;
using platform::Registry;

std::string Utf8(std::u16string_view text) {
  return platform::ToUtf8(text);
}

// Reads an optional value; absent gives `fallback`, a value of the wrong type raises.
std::int32_t IntegerOr(Registry& registry, std::u16string_view name, std::int32_t fallback) {
  return registry.ValueExists(name) ? registry.ReadInteger(name) : fallback;
}

// An absent value and an empty one look the same to the caller; a value of the wrong type raises,
// as for integers.
std::u16string StringOr(Registry& registry, std::u16string_view name) {
  return registry.ValueExists(name) ? registry.ReadString(name) : std::u16string();
}

// Everything at start is read through one registry object: one connection to the store.
std::vector<std::u16string> SubKeys(Registry& registry, const std::u16string& path) {
  // This moves the shared registry object to the given path, so a caller must open its own key
  // again before it reads values. The names come back as a copy, which lets a caller loop over
  // them while the loop body opens other keys.
  if (!registry.OpenKeyReadOnly(path)) {
    return {};
  }
  return registry.GetKeyNames();
}

void ReadDatabases(Registry& registry, ServiceConfig& config) {
  for (const std::u16string& name : SubKeys(registry, kDatabasesKey)) {
    DatabaseConfig db;
    // The key name itself is the database id and must carry braces, unlike the Format and
    // DatabaseId values, which are stored bare and get their braces added before parsing.
    if (!TryTextToGUID(name, db.id)) {
      config.warnings.push_back("database key '" + Utf8(name) + "' is not a braced GUID; skipped");
      continue;
    }
    // SubKeys left the object on the parent key, so the database's own key is opened before its
    // values are read.
    if (!registry.OpenKeyReadOnly(std::u16string(kDatabasesKey) + u"\\" + name)) {
      continue;
    }
    try {
      db.attributes =
          static_cast<std::uint32_t>(IntegerOr(registry, registry_paths::kAttributesValue, 1));
      db.autoCreate = IntegerOr(registry, registry_paths::kAutoCreateValue, 0) != 0;
      db.autoName = IntegerOr(registry, registry_paths::kAutoNameValue, 0) != 0;
      db.biometricType =
          static_cast<std::uint32_t>(IntegerOr(registry, registry_paths::kBiometricTypeValue, 0));
      db.connectionString = StringOr(registry, registry_paths::kConnectionStringValue);
      db.filePath = StringOr(registry, registry_paths::kFilePathValue);
      const std::u16string format = StringOr(registry, registry_paths::kFormatValue);
      // An empty or absent Format is accepted and leaves the format at its default; only text that
      // does not parse drops the database.
      if (!format.empty() && !TryTextToGUID(u"{" + format + u"}", db.format)) {
        config.warnings.push_back("database " + Utf8(name) + ": Format is not a GUID; skipped");
        continue;
      }
      db.initialSize =
          static_cast<std::uint32_t>(IntegerOr(registry, registry_paths::kInitialSizeValue, 0));
    } catch (const Exception& e) {
      config.warnings.push_back("database " + Utf8(name) + ": " + e.what() + "; skipped");
      continue;
    }
    config.databases.push_back(std::move(db));
  }
}

// Returns nothing on failure and puts the reason in `problem`, so the caller can add the device
// and configuration names to the warning. On success `problem` is left as it was.
std::optional<SensorConfiguration> ReadConfiguration(Registry& registry, const std::u16string& path,
                                                     std::string& problem) {
  if (!registry.OpenKeyReadOnly(path)) {
    problem = "cannot be read";
    return std::nullopt;
  }
  SensorConfiguration configuration;
  try {
    configuration.sensorMode =
        static_cast<std::uint32_t>(IntegerOr(registry, registry_paths::kSensorModeValue, 0));
    configuration.systemSensor = IntegerOr(registry, registry_paths::kSystemSensorValue, 0) != 0;
    const std::u16string id = StringOr(registry, registry_paths::kDatabaseIdValue);
    if (!TryTextToGUID(u"{" + id + u"}", configuration.databaseId)) {
      problem = "DatabaseId is not a GUID";
      return std::nullopt;
    }
  } catch (const Exception& e) {
    problem = e.what();
    return std::nullopt;
  }
  return configuration;
}

// Adds one device with its usable configurations. A bad value among the device's own drops the
// whole device, while a bad configuration drops only itself, so a device can end up listed with no
// configurations at all.
void ReadDevice(Registry& registry, const std::u16string& instanceId, ServiceConfig& config) {
  const std::u16string devicePath = std::u16string(kEnumKey) + u"\\" + instanceId;
  // Devices of other kinds live under the same enumeration key; one without this subkey is passed
  // over with no warning.
  if (!registry.OpenKeyReadOnly(devicePath + kWinBioTail)) {
    return;
  }
  DeviceConfig device;
  device.instanceId = instanceId;
  try {
    device.backend = StringOr(registry, u"SensorBackend");
    device.driver = StringOr(registry, u"SensorDriver");
    device.deviceId = StringOr(registry, u"SensorDeviceId");
    device.description = StringOr(registry, u"Description");
    device.manufacturer = StringOr(registry, u"Manufacturer");
    device.model = StringOr(registry, u"Model");
    device.serialNumber = StringOr(registry, u"SerialNumber");
  } catch (const Exception& e) {
    config.warnings.push_back("device " + Utf8(instanceId) + ": " + e.what() + "; skipped");
    return;
  }
  const std::u16string configurations = devicePath + kConfigurationsTail;
  for (const std::u16string& name : SubKeys(registry, configurations)) {
    if (!ParseConfigurationName(name)) {
      // The first name that is not a configuration number ends the walk, so numbered keys listed
      // after it are not read.
      break;  // configurations are the leading numbered subkeys
    }
    std::string problem;
    if (auto configuration = ReadConfiguration(registry, configurations + u"\\" + name, problem)) {
      device.configurations.push_back(*configuration);
    } else {
      config.warnings.push_back("device " + Utf8(instanceId) + " configuration " + Utf8(name) +
                                ": " + problem + "; skipped");
    }
  }
  config.devices.push_back(std::move(device));
}

void ReadDevices(Registry& registry, ServiceConfig& config) {
  // Device instance ids have three parts: enumerator, device, instance.
  const std::u16string root = kEnumKey;
  // Each level's names are fetched before the level below is opened, so the three nested loops can
  // share one registry object. A level that cannot be opened gives an empty list and is passed
  // over.
  for (const std::u16string& enumerator : SubKeys(registry, root)) {
    for (const std::u16string& device : SubKeys(registry, root + u"\\" + enumerator)) {
      for (const std::u16string& instance :
           SubKeys(registry, root + u"\\" + enumerator + u"\\" + device)) {
        ReadDevice(registry, enumerator + u"\\" + device + u"\\" + instance, config);
      }
    }
  }
}

// Leaves a value that is already there untouched, so a repeated install does not undo a changed
// setting. The registry object must already be open on the key that is to receive the value.
void WriteStringIfMissing(Registry& registry, std::u16string_view name, std::u16string_view value) {
  if (!registry.ValueExists(name)) {
    registry.WriteString(name, value);
  }
}

void WriteIntegerIfMissing(Registry& registry, std::u16string_view name, std::int32_t value) {
  if (!registry.ValueExists(name)) {
    registry.WriteInteger(name, value);
  }
}

// Reading is needed beside writing because the helpers above check that a value is missing before
// they write it.
constexpr std::uint32_t kReadWrite = platform::kKeyRead | platform::kKeyWrite;

// The database that existing system-pool configurations name, if any is registered.
std::optional<WINBIO_GUID> ExistingSystemDatabase() {
  // A throwaway configuration: only its devices are looked at, and the warnings gathered on the
  // way are dropped.
  ServiceConfig config;
  Registry reader(kKeyRead);
  ReadDevices(reader, config);
  for (const DeviceConfig& device : config.devices) {
    for (const SensorConfiguration& c : device.configurations) {
      Registry registry(kKeyRead);
      // Both conditions must hold. A system configuration whose database key has been removed is
      // passed over, and the search goes on to the next one in device order.
      if (c.systemSensor &&
          registry.KeyExists(std::u16string(kDatabasesKey) + u"\\" + GUIDToText(c.databaseId))) {
        return c.databaseId;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Does not let a standard exception out. The configuration is filled in place, so if reading fails
// halfway, whatever was read before the failure is still returned along with the warning.
ServiceConfig ReadServiceConfig() {
  ServiceConfig config;
  try {
    Registry registry(kKeyRead);
    ReadDatabases(registry, config);
    ReadDevices(registry, config);
  } catch (const std::exception& e) {
    config.warnings.push_back(std::string("the registry cannot be read: ") + e.what());
  }
  return config;
}

// Creates the key when it is missing, then fills in the missing values one by one, so it can be
// called again for a database that is already registered.
bool RegisterFileDatabase(const WINBIO_GUID& id) {
  Registry registry(kReadWrite);
  if (!registry.OpenKey(std::u16string(kDatabasesKey) + u"\\" + GUIDToText(id), true)) {
    return false;
  }
  WriteIntegerIfMissing(registry, registry_paths::kAttributesValue, WINBIO_DATABASE_TYPE_FILE);
  WriteIntegerIfMissing(registry, registry_paths::kAutoCreateValue, 1);
  WriteIntegerIfMissing(registry, registry_paths::kAutoNameValue, 1);
  WriteIntegerIfMissing(registry, registry_paths::kBiometricTypeValue, WINBIO_TYPE_FINGERPRINT);
  WriteStringIfMissing(registry, registry_paths::kConnectionStringValue, u"");
  WriteStringIfMissing(registry, registry_paths::kFilePathValue, u"");
  // Stored without braces, as ReadDatabases expects when it adds them before parsing.
  WriteStringIfMissing(registry, registry_paths::kFormatValue, GUIDToBareText(NullGUID));
  WriteIntegerIfMissing(registry, registry_paths::kInitialSizeValue, 32);
  return true;
}

// The index is padded to four digits: 7 gives an id that ends in 0007. The same index always gives
// the same id, which is how a later install recognises the sensor.
std::u16string VirtualDeviceId(int index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "ROOT\\WBIOVIRTUAL\\%04d", index);
  return platform::FromUtf8(buffer);
}

WINBIO_GUID RandomGuid() {
  WINBIO_GUID guid{};
  std::uint8_t bytes[16] = {};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, or be interrupted by a signal, so the loop goes
  // on from where it stopped until all 16 are there.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  // Bytes are joined with the first one highest: 12 34 56 78 in hex gives Data1 0x12345678.
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
               static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  // The top four bits of this field hold the version, 4: a random byte 0xAB becomes 0x4B.
  guid.Data3 = static_cast<std::uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) {
    guid.Data4[i] = bytes[8 + i];
  }
  // The top two bits hold the variant, binary 10: a random byte 0xFF becomes 0xBF.
  guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

namespace {

// Registers the devices (keeping what exists), the system database they all use and the
// service's start type.
InstallResult InstallDevices(const std::vector<DeviceSpec>& devices) {
  InstallResult result;
  if (!platform::CreateMachineStore()) {
    result.message = "the machine store under " + Utf8(platform::MachineRoot()) +
                     " cannot be created or written";
    return result;
  }
  try {
    {
      Registry registry(kReadWrite);
      if (!registry.OpenKey(kServiceKey, true)) {
        result.message = "the service key cannot be written";
        return result;
      }
      WriteIntegerIfMissing(registry, registry_paths::kStartValue, kServiceDemandStart);
    }
    // Devices added later join the database that earlier ones use. The random id is taken only
    // when no system configuration names a registered database, as on a first install.
    result.systemDatabase = ExistingSystemDatabase().value_or(RandomGuid());
    if (!RegisterFileDatabase(result.systemDatabase)) {
      result.message = "the system database key cannot be written";
      return result;
    }
    for (const DeviceSpec& spec : devices) {
      const std::u16string device = std::u16string(kEnumKey) + u"\\" + spec.instanceId;
      Registry probe(kKeyRead);
      // Looked up before the keys below are created; afterwards the key would always exist and no
      // device would count as added.
      const bool existed = probe.KeyExists(device + kWinBioTail);
      Registry registry(kReadWrite);
      if (!registry.OpenKey(device, true)) {
        result.message = "the device key " + Utf8(device) + " cannot be written";
        return result;
      }
      WriteStringIfMissing(registry, u"DeviceDesc", spec.description);
      WriteStringIfMissing(registry, u"Mfg", spec.manufacturer);
      if (!registry.OpenKey(device + kWinBioTail, true)) {
        result.message = "the device key " + Utf8(device) + " cannot be written";
        return result;
      }
      WriteStringIfMissing(registry, u"SensorBackend", spec.backend);
      // A virtual sensor has no driver, so neither value is written for it; the reading side then
      // gives empty strings.
      if (!spec.driver.empty()) {
        WriteStringIfMissing(registry, u"SensorDriver", spec.driver);
        WriteStringIfMissing(registry, u"SensorDeviceId", spec.deviceId);
      }
      WriteStringIfMissing(registry, u"Description", spec.description);
      WriteStringIfMissing(registry, u"Manufacturer", spec.manufacturer);
      WriteStringIfMissing(registry, u"Model", spec.model);
      WriteStringIfMissing(registry, u"SerialNumber", spec.serialNumber);
      const std::u16string configurations = device + kConfigurationsTail;
      // The configurations are kept or created as a whole. If the key exists, even with changed or
      // fewer entries, nothing is added to it; that is also why the writes below need no check for
      // existing values.
      if (!registry.KeyExists(configurations)) {
        if (!registry.OpenKey(configurations + u"\\0", true)) {
          result.message = "the configurations of " + Utf8(device) + " cannot be written";
          return result;
        }
        registry.WriteString(registry_paths::kDatabaseIdValue,
                             GUIDToBareText(result.systemDatabase));
        registry.WriteString(registry_paths::kEngineAdapterBinaryValue, u"EngineAdapter.DLL");
        registry.WriteString(registry_paths::kSensorAdapterBinaryValue, u"WinBioSensorAdapter.DLL");
        registry.WriteInteger(registry_paths::kSensorModeValue, kSensorModeBasic);
        registry.WriteString(registry_paths::kStorageAdapterBinaryValue,
                             u"WinBioStorageAdapter.DLL");
        registry.WriteInteger(registry_paths::kSystemSensorValue, 1);
      }
      if (!existed) {
        ++result.devicesAdded;
      }
    }
  } catch (const std::exception& e) {
    result.message = std::string("the registry cannot be written: ") + e.what();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace

// Asks for sensors 0 to count - 1. Running it with 2 and then with 3 adds one device and reports
// "1 new"; running it with a smaller count removes nothing.
InstallResult InstallVirtualSensors(int count) {
  if (count < 1 || count > 64) {
    InstallResult result;
    result.message = "the count must be 1 to 64";
    return result;
  }
  std::vector<DeviceSpec> devices;
  for (int i = 0; i < count; ++i) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "VIRT-%04d", i);
    devices.push_back({VirtualDeviceId(i), u"virtual", u"", u"", u"Virtual fingerprint sensor",
                       u"wynBiometrics", u"Virtual touch sensor", platform::FromUtf8(serial)});
  }
  InstallResult result = InstallDevices(devices);
  if (result.ok) {
    result.message = std::to_string(count) + " virtual sensor(s) installed (" +
                     std::to_string(result.devicesAdded) + " new); system database " +
                     Utf8(GUIDToText(result.systemDatabase)) + ". Restart the service to use them.";
  }
  return result;
}

// Joins driver and device and replaces every character that is not a letter, digit, underscore,
// hyphen or dot. A backslash must not survive, since it would split the id into more than its
// three parts. For example, driver "abc" and device "1:2/3" end in "abc_1_2_3".
std::u16string ReaderDeviceId(const std::string& driver, const std::string& device) {
  std::string id = driver + "_" + device;
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
      c = '_';
    }
  }
  return u"ROOT\\WBIOLIBFPRINT\\" + platform::FromUtf8(id);
}

// Unlike the virtual sensors there is no limit on the number. An empty list still succeeds, and
// still registers the system database and the service's start type.
InstallResult InstallReaders(const std::vector<DeviceSpec>& readers) {
  InstallResult result = InstallDevices(readers);
  if (result.ok) {
    result.message = std::to_string(readers.size()) + " reader(s) installed (" +
                     std::to_string(result.devicesAdded) + " new); system database " +
                     Utf8(GUIDToText(result.systemDatabase)) + ". Restart the service to use them.";
  }
  return result;
}

}  // namespace wyn::service
