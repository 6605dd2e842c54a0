// Where the biometric framework keeps its settings in the machine registry (HKEY_LOCAL_MACHINE),
// as the library's storage writes them and the service reads them. One definition, so that the
// writer and the reader cannot disagree on a path.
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

}  // namespace wyn::registry_paths
