// Where the biometric framework keeps its settings in the machine registry (HKEY_LOCAL_MACHINE),
// and the names of their values, as the library's storage writes them, the service reads and
// writes them and the benchmarks set them up. One definition, so that no writer and reader can
// disagree on a path or a name.
#pragma once

namespace wyn::registry_paths {

// The biometric service; its "Start" value is the start type (3: demand start).
inline constexpr char16_t kServiceKey[] = u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc";
// One subkey per template database, named by the database's braced GUID.
inline constexpr char16_t kDatabasesKey[] =
    u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc\\Databases";
// The device keys: kEnumKey + "\" + device instance id + a tail below.
inline constexpr char16_t kEnumKey[] = u"\\System\\CurrentControlSet\\Enum";
inline constexpr char16_t kWinBioTail[] = u"\\Device Parameters\\WinBio";
inline constexpr char16_t kConfigurationsTail[] = u"\\Device Parameters\\WinBio\\Configurations";

// Values of a database key (kDatabasesKey + "\" + braced GUID).
inline constexpr char16_t kAttributesValue[] = u"Attributes";
inline constexpr char16_t kAutoCreateValue[] = u"AutoCreate";
inline constexpr char16_t kAutoNameValue[] = u"AutoName";
inline constexpr char16_t kBiometricTypeValue[] = u"BiometricType";
inline constexpr char16_t kConnectionStringValue[] = u"ConnectionString";
inline constexpr char16_t kFilePathValue[] = u"FilePath";
inline constexpr char16_t kFormatValue[] = u"Format";
inline constexpr char16_t kInitialSizeValue[] = u"InitialSize";

// Values of a sensor configuration (kEnumKey + "\" + device + kConfigurationsTail + "\" + n).
inline constexpr char16_t kSensorModeValue[] = u"SensorMode";
inline constexpr char16_t kSystemSensorValue[] = u"SystemSensor";
inline constexpr char16_t kDatabaseIdValue[] = u"DatabaseId";
inline constexpr char16_t kSensorAdapterBinaryValue[] = u"SensorAdapterBinary";
inline constexpr char16_t kEngineAdapterBinaryValue[] = u"EngineAdapterBinary";
inline constexpr char16_t kStorageAdapterBinaryValue[] = u"StorageAdapterBinary";

// The service's start type (under kServiceKey).
inline constexpr char16_t kStartValue[] = u"Start";

}  // namespace wyn::registry_paths
