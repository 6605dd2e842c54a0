// A file storage on a temporary machine root, with the framework's answers scripted through the
// fake module and every event the storage raises written down in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "environment.h"
#include "fake_winbio.h"
#include "temp_root.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

namespace wyn::test {

// {3478E3EF-0A0E-40C5-9179-F95144C47CE1}
inline constexpr WINBIO_GUID kDatabase = {
    0x3478E3EF, 0x0A0E, 0x40C5, {0x91, 0x79, 0xF9, 0x51, 0x44, 0xC4, 0x7C, 0xE1}};
// The braced form names the database's registry key; the bare form below is used in a
// configuration's DatabaseId and in the file name. Both, and kDatabaseKey, must stay in step with
// kDatabase.
inline constexpr char16_t kDatabaseBraced[] = u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";
inline constexpr char16_t kDatabaseBare[] = u"3478E3EF-0A0E-40C5-9179-F95144C47CE1";
// Another database, e.g. the system pool's.
inline constexpr WINBIO_GUID kOtherDatabase = {
    0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
inline constexpr char16_t kOtherBare[] = u"00112233-4455-6677-8899-AABBCCDDEEFF";

inline constexpr char16_t kDatabasesKey[] =
    u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc\\Databases";
inline constexpr char16_t kDatabaseKey[] =
    u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc\\Databases\\"
    u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";

inline constexpr std::int32_t kUnit = 7;
inline constexpr char16_t kDevice[] = u"USB\\VID_138A&PID_0090\\00B0E8B6A1A1";

// Names a parameterised test after its case's label.
struct ByLabel {
  // GoogleTest builds the test's name from this, so labels must be unique within a suite and made
  // of letters, digits and underscores. Works for any case type with a label member.
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.label;
  }
};

inline std::string Utf8(std::u16string_view text) {
  return platform::ToUtf8(text);
}

// The device must be the same text that Unit() is given, because the operations find this key
// through the listed unit.
inline std::u16string ConfigurationsKey(std::u16string_view device) {
  return u"\\System\\CurrentControlSet\\Enum\\" + std::u16string(device) +
         u"\\Device Parameters\\WinBio\\Configurations";
}
inline std::u16string ConfigurationKey(std::u16string_view device, std::u16string_view name) {
  return ConfigurationsKey(device) + u"\\" + std::u16string(name);
}

inline WINBIO_UNIT_SCHEMA Unit(WINBIO_UNIT_ID id, std::u16string_view device) {
  // Value-initialised, so fields that are not set below are zero.
  WINBIO_UNIT_SCHEMA unit{};
  unit.UnitId = id;
  unit.PoolType = WINBIO_POOL_PRIVATE;
  unit.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  TextToWinBioString(unit.DeviceInstanceId, device);
  return unit;
}

inline WINBIO_STORAGE_SCHEMA Database(const WINBIO_GUID& id, std::u16string_view filePath) {
  WINBIO_STORAGE_SCHEMA database{};
  database.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  database.DatabaseId = id;
  database.Attributes = WINBIO_DATABASE_TYPE_FILE;
  TextToWinBioString(database.FilePath, filePath);
  return database;
}

// What the framework lists from now on.
inline void ListUnits(std::vector<WINBIO_UNIT_SCHEMA> units, HRESULT result = S_OK) {
  // A later call replaces this answer, which is how a test overrides what its SetUp listed. With a
  // failing result the units are still part of the reply.
  wynfake::FakeResponse response;
  response.result = result;
  response.units = std::move(units);
  wynfake::SetDefault("WinBioEnumBiometricUnits", response);
}
inline void ListDatabases(std::vector<WINBIO_STORAGE_SCHEMA> databases, HRESULT result = S_OK) {
  // The list does not follow the registry: a database added by the code under test stays unlisted
  // until a test calls this again, as with a service that has not been restarted.
  wynfake::FakeResponse response;
  response.result = result;
  response.databases = std::move(databases);
  wynfake::SetDefault("WinBioEnumDatabases", response);
}

// ---- registry, read and written directly on the store ----

inline platform::RegistryValue Dword(std::uint32_t value) {
  // Lowest byte first: 0x10001 becomes 01 00 01 00.
  return {platform::kRegDword,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}
// UTF-16 with the low byte first and a terminating null, so u"1" becomes 31 00 00 00 and an empty
// text is still two bytes long.
inline platform::RegistryValue Text(std::u16string_view text,
                                    std::uint32_t type = platform::kRegSz) {
  platform::RegistryValue value{type, {}};
  for (char16_t c : text) {
    value.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

// Passing true creates the key if it is missing. A failing ASSERT leaves only this helper; the
// calling test runs on with the failure recorded.
inline void MakeKey(std::u16string_view key) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(key, true)) << Utf8(key);
}
// Creates the key if needed, so tests can write a value without calling MakeKey first.
inline void Put(std::u16string_view key, std::u16string_view name,
                const platform::RegistryValue& value) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(key, true)) << Utf8(key);
  registry.WriteValue(name, value);
}
// A configuration as a sensor's installation writes it, naming the database by `databaseId`.
inline void PutConfiguration(std::u16string_view device, std::u16string_view name,
                             std::u16string_view databaseId) {
  // The id is taken as text and not as a GUID, so that tests can store lower-case or foreign ids.
  const std::u16string key = ConfigurationKey(device, name);
  Put(key, u"DatabaseId", Text(databaseId));
  Put(key, u"EngineAdapterBinary", Text(u"WinBioEngineAdapter.dll"));
  Put(key, u"SensorAdapterBinary", Text(u"WinBioSensorAdapter.dll"));
  Put(key, u"SensorMode", Dword(1));
  Put(key, u"StorageAdapterBinary", Text(u"WinBioStorageAdapter.dll"));
  // A configuration written by AddUnit has 0 here, so the value tells an installed configuration
  // from a registered one.
  Put(key, u"SystemSensor", Dword(1));
}

inline bool KeyExists(std::u16string_view key) {
  platform::Registry registry(platform::kKeyRead);
  return registry.KeyExists(key);
}
// A key that cannot be opened gives the same empty list as one without subkeys; KeyExists tells
// the two apart.
inline std::vector<std::u16string> SubkeyNames(std::u16string_view key) {
  platform::Registry registry(platform::kKeyRead);
  if (!registry.OpenKeyReadOnly(key)) {
    return {};
  }
  return registry.GetKeyNames();
}
inline std::vector<std::u16string> ValueNames(std::u16string_view key) {
  platform::Registry registry(platform::kKeyRead);
  if (!registry.OpenKeyReadOnly(key)) {
    return {};
  }
  return registry.GetValueNames();
}
inline std::optional<platform::RegistryValue> Get(std::u16string_view key,
                                                  std::u16string_view name) {
  // Opened for reading only, so looking up a value cannot create the key.
  platform::Registry registry(platform::kKeyRead);
  if (!registry.OpenKeyReadOnly(key)) {
    return std::nullopt;
  }
  return registry.ReadValue(name);
}

// The machine's keys (MachineKeys) as text: every key with its values (type and bytes), depth
// first.
inline void DumpKey(const std::u16string& key, std::string& out) {
  platform::Registry registry(platform::kKeyRead);
  if (!registry.OpenKeyReadOnly(key)) {
    // Written out instead of skipped, so a key that stops being readable makes two snapshots
    // differ.
    out += "unreadable " + Utf8(key) + "\n";
    return;
  }
  out += Utf8(key) + "\n";
  for (const std::u16string& name : registry.GetValueNames()) {
    const auto value = registry.ReadValue(name);
    // A value that cannot be read appears as type 0 with no bytes.
    out += "  " + Utf8(name) + " type " + std::to_string(value ? value->type : 0) + ":";
    if (value) {
      for (std::uint8_t byte : value->data) {
        out += " " + std::to_string(byte);
      }
    }
    out += "\n";
  }
  const std::vector<std::u16string> children = registry.GetKeyNames();
  // The child names are already copied, so the key can be closed before the recursion and handles
  // do not pile up with depth.
  registry.CloseKey();
  for (const std::u16string& child : children) {
    // The root key is itself a backslash, so adding another would double it: "\" and "SYSTEM" give
    // "\SYSTEM".
    DumpKey(key == u"\\" ? key + child : key + u"\\" + child, out);
  }
}
// Names appear in the order the registry lists them, so equal snapshots also mean equal order.
// Files are not covered; tests check those with platform::FileExists.
inline std::string Snapshot() {
  std::string out;
  for (const std::u16string& key : MachineKeys()) {
    DumpKey(key, out);
  }
  return out;
}

// ---- files ----

inline std::filesystem::path NativeFile(std::u16string_view windowsPath) {
  return std::filesystem::path(Utf8(platform::NativePath(windowsPath)));
}
inline void MakeFile(std::u16string_view windowsPath) {
  const std::filesystem::path file = NativeFile(windowsPath);
  // Opening a stream for writing creates the file but not its folders.
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is written before
  // the check below.
  std::ofstream(file) << "templates";
  ASSERT_TRUE(platform::FileExists(windowsPath)) << file;
}

// ---- the fixture ----

class StorageTest : public ::testing::Test {
 protected:
  // Derived fixtures call this before they script lists or write keys, because the fake is reset
  // and the machine store created here. The handlers turn each event into one line of text, so a
  // test can compare kind, arguments and order in a single vector.
  void SetUp() override {
    WinBioDLLName() = platform::FromUtf8(WYN_FAKE_WINBIO);
    ASSERT_TRUE(wynfake::Reset());
    ASSERT_TRUE(platform::CreateMachineStore());
    // The first probe creates its key; done here so that snapshots compare the operations only.
    ASSERT_TRUE(IsAdministrator());

    storage_.SetBiometricType(WINBIO_TYPE_FINGERPRINT);
    storage_.SetOnAddDatabase([this](TObject* sender, const WINBIO_GUID& id, std::int32_t unit) {
      Record(sender, "AddDatabase " + Utf8(GUIDToText(id)) + " " + std::to_string(unit));
    });
    storage_.SetOnRemoveDatabase([this](TObject* sender, const WINBIO_GUID& id) {
      Record(sender, "RemoveDatabase " + Utf8(GUIDToText(id)));
    });
    storage_.SetOnAddUnit([this](TObject* sender, const WINBIO_GUID& id, std::int32_t unit) {
      Record(sender, "AddUnit " + Utf8(GUIDToText(id)) + " " + std::to_string(unit));
    });
    storage_.SetOnRemoveUnit([this](TObject* sender, const WINBIO_GUID& id, std::int32_t unit) {
      Record(sender, "RemoveUnit " + Utf8(GUIDToText(id)) + " " + std::to_string(unit));
    });
    storage_.SetOnError([this](TObject* sender, const std::u16string& message, std::int32_t code) {
      Record(sender, "Error " + Utf8(message) + " [" + std::to_string(code) + "]");
    });
  }

  void TearDown() override {
    // Every list the framework handed out was released exactly once.
    EXPECT_EQ(wynfake::MemoryProblems(), "");
    wynfake::Reset();
  }

  // A wrong sender fails the test, but the line is still recorded, so the event list stays
  // complete.
  void Record(TObject* sender, std::string line) {
    EXPECT_EQ(sender, &storage_) << line;
    events_.push_back(std::move(line));
  }

  // Builds the same text as the handlers in SetUp, for kDatabase only. RemoveDatabase carries no
  // unit and uses the overload below.
  static std::string Event(const char* kind, std::int32_t unit) {
    return std::string(kind) + " " + Utf8(kDatabaseBraced) + " " + std::to_string(unit);
  }
  static std::string Event(const char* kind) {
    return std::string(kind) + " " + Utf8(kDatabaseBraced);
  }

  // Declared before storage_, so it is built first and destroyed last, and the storage never
  // outlives the temporary machine root.
  TempRoot root_;
  TwynWinBioStorageFile storage_;
  std::vector<std::string> events_;
};

}  // namespace wyn::test
