/*
 * Registers biometric databases, and the sensor configurations that tie a unit to one, by writing
 * registry keys, and removes them again. The four public operations check for administrator
 * rights, do their work in a matching Do method and turn an exception into an error event. A unit
 * number is resolved through the framework's unit list to a device instance id, which leads to the
 * registry key holding that device's numbered configurations. A database look-up leaves the record
 * it found in FDatabase, and removal reads the file path from there, so the look-up has to come
 * first. FRemovedDatabases links removal with a later addition of the same database.
 */
#include "wynBiometrics/wynBiometrics_WinBio_Storage.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "wyn/configuration_name.h"
#include "wyn/platform.h"
#include "wyn/registry_paths.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

namespace wyn {

namespace {

using platform::kKeyRead;
using platform::kKeyWrite;
using platform::Registry;

constexpr char16_t kNotAdministrator[] =
    u"Unable to write to registry. Your application does NOT have Administrator level "
    u"privileges.";
constexpr char16_t kSensorNotFound[] = u"Sensor not found!.";
// Ends in a colon and a space because the braced database id is appended when the exception is
// thrown.
constexpr char16_t kDatabaseNotFound[] = u"Database not found: ";
constexpr char16_t kDatabaseExists[] = u"Database already exists: ";

// Each of these numbers is thrown together with one of the messages above, so the pairs must stay
// matched.
constexpr std::int32_t kCodeNotAdministrator = 5000;
constexpr std::int32_t kCodeSensorNotFound = 5001;
constexpr std::int32_t kCodeDatabaseNotFound = 5002;
constexpr std::int32_t kCodeDatabaseExists = 5004;

// Registry paths, all taken from HKEY_LOCAL_MACHINE (the leading "\" makes them absolute whatever
// key a registry object had open before).
using registry_paths::kConfigurationsTail;
using registry_paths::kDatabasesKey;
using registry_paths::kEnumKey;

// Reading and writing on one key: values are tested before they are written.
constexpr std::uint32_t kReadWrite = kKeyRead | kKeyWrite;

// Value names of a sensor configuration and of a database.
using namespace registry_paths;

// Releases a block the framework handed out when the scope ends, whatever happened in between.
class FrameworkBlock {
 public:
  // Takes over the block at once and accepts null, so it can be set up directly after an
  // enumeration call, before the result is tested. Each later return or exception then releases
  // the block.
  explicit FrameworkBlock(void* block) noexcept : block_(block) {}
  // An exception leaving a destructor would end the program, hence the catch around the release.
  ~FrameworkBlock() {
    if (block_ != nullptr) {
      try {
        WinBioDLL()->Free(block_);
      } catch (...) {
        // The library that handed the block out is loaded; a failing release changes nothing.
      }
    }
  }
  // Two copies would release the same block twice.
  FrameworkBlock(const FrameworkBlock&) = delete;
  FrameworkBlock& operator=(const FrameworkBlock&) = delete;

 private:
  void* block_;
};

// Changes only a to z and leaves digits, braces and other characters alone, independent of the
// locale. DatabaseId() needs it because ids are later compared character by character.
std::u16string ToUpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }
  return out;
}

// std::to_string yields only ASCII digits and a possible minus sign, so widening character by
// character is exact. The 64-bit parameter lets a caller pass a sum that a 32-bit integer might
// not hold.
std::u16string Decimal(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The configurations key of a device, or nothing when the device has no name to look under.
std::optional<std::u16string> ConfigurationsPath(const std::u16string& aDeviceInstanceId) {
  // With an empty id the parts would still join into a path, but one that names no device.
  if (aDeviceInstanceId.empty()) {
    return std::nullopt;
  }
  return std::u16string(kEnumKey) + u"\\" + aDeviceInstanceId + kConfigurationsTail;
}

bool KeyExists(const std::u16string& aPath) {
  Registry registry(kKeyRead);
  return registry.KeyExists(aPath);
}

// The names of a device's configurations: the subkey names in the registry's enumeration order,
// up to (not including) the first one that is not an integer.
std::vector<std::u16string> ConfigurationNames(const std::u16string& aPath) {
  // Stays empty when the key cannot be opened, so callers see such a device as one without
  // configurations.
  std::vector<std::u16string> names;
  Registry registry(kKeyRead);
  if (registry.OpenKeyReadOnly(aPath)) {
    names = registry.GetKeyNames();
    registry.CloseKey();
  }
  // Subkeys enumerated as "0", "1", "abc", "2" give "0" and "1". Since each name kept has passed
  // this parse, DoAddUnit can use the parsed number without testing it again.
  const auto end = std::find_if(names.begin(), names.end(), [](const std::u16string& name) {
    return !ParseConfigurationName(name).has_value();
  });
  names.erase(end, names.end());
  return names;
}

// Deletes every configuration of a device that names the database, calling aDeleted once per
// deletion. A configuration that cannot be read ends the sweep with the read's error.
void SweepConfigurations(const std::u16string& aDeviceInstanceId, const WINBIO_GUID& aDatabaseId,
                         const std::function<void()>& aDeleted) {
  // A device without a name or without a configurations key has nothing to sweep: the function
  // returns without calling aDeleted.
  const std::optional<std::u16string> path = ConfigurationsPath(aDeviceInstanceId);
  if (!path || !KeyExists(*path)) {
    return;
  }
  // The id read from each configuration goes through the same GUIDToText, so comparing texts
  // compares ids in one common form.
  const std::u16string wanted = GUIDToText(aDatabaseId);
  // The names were collected into a list beforehand, so deleting keys inside the loop does not
  // disturb an enumeration in progress.
  for (const std::u16string& name : ConfigurationNames(*path)) {
    const std::u16string configuration = *path + u"\\" + name;
    // Declared inside the loop on purpose: Read sets only the values it finds, and a record reused
    // from the previous round would carry over an old database id.
    TwynWinBio_SensorKey key;
    {
      // The inner block closes the reading object before the same key may be deleted further down.
      Registry registry(kKeyRead);
      if (registry.OpenKeyReadOnly(configuration)) {
        key.Read(registry);
        registry.CloseKey();
      }
    }
    if (key.GetDatabaseId() == wanted) {
      Registry registry;
      registry.DeleteKey(configuration);  // a key that cannot be deleted is reported all the same
      aDeleted();
    }
  }
}

// Fills a text field of a framework record; a text the field cannot hold with its NUL is refused
// rather than cut, so that no other file is ever registered.
void FillRecordText(WINBIO_STRING& aField, const std::u16string& aText, const char16_t* aWhat) {
  // The field needs room for the terminating NUL: with its 256 characters a text of 255 fits and
  // one of 256 is refused.
  if (aText.size() >= WINBIO_STRING_LENGTH) {
    throw Exception(std::u16string(aWhat) + u" is longer than 255 characters: " + aText);
  }
  TextToWinBioString(aField, aText);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

TwynBiometrics_Storage_Options::TwynBiometrics_Storage_Options()
    : FEngineAdapterBinary(u"EngineAdapter.DLL"),
      FSensorAdapterBinary(u"WinBioSensorAdapter.DLL"),
      FStorageAdapterBinary(u"WinBioStorageAdapter.DLL") {}

TwynBiometrics_Storage_Options::~TwynBiometrics_Storage_Options() = default;

void TwynBiometrics_Storage_Options::Assign(const TPersistent& aSource) {
  // The cast gives null for a source of another class, which is then left to the base class to
  // handle.
  if (const auto* source = dynamic_cast<const TwynBiometrics_Storage_Options*>(&aSource)) {
    FEngineAdapterBinary = source->FEngineAdapterBinary;
    FSensorAdapterBinary = source->FSensorAdapterBinary;
    FStorageAdapterBinary = source->FStorageAdapterBinary;
    return;
  }
  TPersistent::Assign(aSource);
}

// Brings the id into the braced upper-case form used for comparison: "ab12" and "{ab12}" both
// become "{AB12}". Each brace is added only when missing, and an empty id stays empty rather than
// turning into a pair of braces.
std::u16string TwynBiometrics_Storage_Options::DatabaseId() const {
  std::u16string id = ToUpperAscii(FDatabaseId);
  if (!id.empty()) {
    if (id.front() != u'{') {
      id.insert(id.begin(), u'{');
    }
    if (id.back() != u'}') {
      id.push_back(u'}');
    }
  }
  return id;
}

// ---------------------------------------------------------------------------------------------
// Sensor configuration record
// ---------------------------------------------------------------------------------------------

void TwynWinBio_SensorKey::Read(platform::Registry& aRegistry) {
  // Goes through the values the key has instead of asking for each expected one. A missing value
  // therefore leaves its field as it was, and an unknown name is ignored.
  for (const std::u16string& name : aRegistry.GetValueNames()) {
    if (name == kSensorModeValue) {
      // Only the lowest byte counts as the mode: a stored 0x00000101 is read as 1.
      _SensorMode = static_cast<TwynWinBio_SensorMode>(
          static_cast<std::uint32_t>(aRegistry.ReadInteger(name)) & 0xFFu);
    } else if (name == kSystemSensorValue) {
      _SystemSensor = aRegistry.ReadInteger(name);
    } else if (name == kDatabaseIdValue) {
      // The registry holds the id without braces, the way DoAddUnit writes it, so they are put
      // back before the text is parsed.
      std::u16string braced = u"{";
      braced += aRegistry.ReadString(name);
      braced += u'}';
      _DatabaseId = TextToGUID(braced);
    } else if (name == kSensorAdapterBinaryValue) {
      _SensorAdapterBinary = aRegistry.ReadString(name);
    } else if (name == kEngineAdapterBinaryValue) {
      _EngineAdapterBinary = aRegistry.ReadString(name);
    } else if (name == kStorageAdapterBinaryValue) {
      _StorageAdapterBinary = aRegistry.ReadString(name);
    }
  }
}

std::u16string TwynWinBio_SensorKey::GetDatabaseId() const {
  return GUIDToText(_DatabaseId);
}

// ---------------------------------------------------------------------------------------------
// Storage base: events
// ---------------------------------------------------------------------------------------------

TwynBiometrics_WinBio_Storage_Base::TwynBiometrics_WinBio_Storage_Base(TComponent* aOwner)
    : TwynBiometrics_Component(aOwner) {}

TwynBiometrics_WinBio_Storage_Base::~TwynBiometrics_WinBio_Storage_Base() = default;

void TwynBiometrics_WinBio_Storage_Base::DoAddDatabaseEvent(const WINBIO_GUID& aDatabaseId,
                                                            std::int32_t aUnitId) {
  // Without a handler the event is dropped and the operation carries on; the other event methods
  // work the same way.
  if (FOnAddDatabase) {
    FOnAddDatabase(this, aDatabaseId, aUnitId);
  }
}

void TwynBiometrics_WinBio_Storage_Base::DoRemoveDatabaseEvent(const WINBIO_GUID& aDatabaseId) {
  if (FOnRemoveDatabase) {
    FOnRemoveDatabase(this, aDatabaseId);
  }
}

void TwynBiometrics_WinBio_Storage_Base::DoAddUnitEvent(const WINBIO_GUID& aDatabaseId,
                                                        std::int32_t aUnitId) {
  if (FOnAddUnit) {
    FOnAddUnit(this, aDatabaseId, aUnitId);
  }
}

void TwynBiometrics_WinBio_Storage_Base::DoRemoveUnitEvent(const WINBIO_GUID& aDatabaseId,
                                                           std::int32_t aUnitId) {
  if (FOnRemoveUnit) {
    FOnRemoveUnit(this, aDatabaseId, aUnitId);
  }
}

// The way out for failures of the four public operations, which return nothing. With no handler
// set, the caller gets no sign of the error.
void TwynBiometrics_WinBio_Storage_Base::DoErrorEvent(const std::exception& E) {
  if (FOnError) {
    FOnError(this, ExceptionMessage(E), ExceptionCode(E));
  }
}

// ---------------------------------------------------------------------------------------------
// Storage: guards and look-ups
// ---------------------------------------------------------------------------------------------

TwynBiometrics_WinBio_Storage::TwynBiometrics_WinBio_Storage(TComponent* aOwner)
    : TwynBiometrics_WinBio_Storage_Base(aOwner) {}

TwynBiometrics_WinBio_Storage::~TwynBiometrics_WinBio_Storage() = default;

void TwynBiometrics_WinBio_Storage::SetStorageOptions(const TwynBiometrics_Storage_Options& Value) {
  FStorageOptions.Assign(Value);
}

// Success shows only through the add event, as the method has no result. An exception thrown by
// that event's handler is caught here too, but one thrown by the error handler leaves the method,
// because it starts inside the catch block.
void TwynBiometrics_WinBio_Storage::AddDatabase(const WINBIO_GUID& aDatabaseId,
                                                std::int32_t aUnitId) {
  try {
    CheckAdministrator();
    DoAddDatabase(aDatabaseId, aUnitId);
  } catch (const std::exception& E) {
    DoErrorEvent(E);
  }
}

void TwynBiometrics_WinBio_Storage::RemoveDatabase(const WINBIO_GUID& aDatabaseId) {
  try {
    // Has to stay first and inside the try: it stops the operation before a file or key is
    // touched, and its exception must become an error event.
    CheckAdministrator();
    DoRemoveDatabase(aDatabaseId);
  } catch (const std::exception& E) {
    DoErrorEvent(E);
  }
}

void TwynBiometrics_WinBio_Storage::AddUnit(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) {
  try {
    CheckAdministrator();
    DoAddUnit(aDatabaseId, aUnitId);
  } catch (const std::exception& E) {
    DoErrorEvent(E);
  }
}

void TwynBiometrics_WinBio_Storage::RemoveUnit(const WINBIO_GUID& aDatabaseId,
                                               std::int32_t aUnitId) {
  try {
    CheckAdministrator();
    DoRemoveUnit(aDatabaseId, aUnitId);
  } catch (const std::exception& E) {
    DoErrorEvent(E);
  }
}

// Needs no administrator rights, and unlike the four operations it lets an exception through to
// the caller. On success it also replaces the record in FDatabase.
bool TwynBiometrics_WinBio_Storage::StorageExists() {
  return FindDatabase(FStorageOptions.DatabaseId());
}

void TwynBiometrics_WinBio_Storage::CheckAdministrator() {
  if (!IsAdministrator()) {
    throw TwynBiometricsException(kNotAdministrator, kCodeNotAdministrator);
  }
}

// More than a test: when it returns true, FDatabase holds the record of this database, which
// DoRemoveDatabase relies on.
bool TwynBiometrics_WinBio_Storage::DatabaseExists(const WINBIO_GUID& aDatabaseId) {
  return FindDatabase(GUIDToText(aDatabaseId));
}

// Compares the id as exact text, so it must arrive braced and in the letter case the records use.
// FDatabase changes only on a match; after a false result it still holds whatever was found
// earlier.
bool TwynBiometrics_WinBio_Storage::FindDatabase(const std::u16string& aDatabaseId) {
  WINBIO_STORAGE_SCHEMA* databases = nullptr;
  SIZE_T count = 0;
  const HRESULT result = WinBioDLL()->EnumDatabases(BiometricType(), &databases, &count);
  const FrameworkBlock release(databases);
  // A failed enumeration counts as not found, so callers cannot tell the two apart.
  if (result != S_OK || databases == nullptr) {
    return false;
  }
  for (SIZE_T i = 0; i < count; ++i) {
    if (databases[i].GetDatabaseId() == aDatabaseId) {
      // Copies the record, since the array it sits in is released when the function returns.
      FDatabase = databases[i];
      return true;
    }
  }
  return false;
}

// Has three outcomes: the id of the matching unit, an empty text when the enumeration fails or no
// unit matches, and an exception when the enumeration works but lists no unit at all. The empty
// text makes ConfigurationsPath return nothing, so callers then stop quietly.
std::u16string TwynBiometrics_WinBio_Storage::GetDeviceInstanceId(std::int32_t aUnitId) {
  std::u16string result;
  WINBIO_UNIT_SCHEMA* units = nullptr;
  SIZE_T count = 0;
  const HRESULT status = WinBioDLL()->EnumBiometricUnits(BiometricType(), &units, &count);
  const FrameworkBlock release(units);
  if (status != S_OK) {
    return result;
  }
  if (count == 0 || units == nullptr) {
    throw TwynBiometricsException(kSensorNotFound, kCodeSensorNotFound);
  }
  for (SIZE_T i = 0; i < count; ++i) {
    // Unit ids are unsigned, so the argument is converted before comparing; -1 would be looked up
    // as 4294967295.
    if (units[i].UnitId == static_cast<WINBIO_UNIT_ID>(aUnitId)) {
      result = UnitDeviceInstanceId(units[i]);  // the last matching unit wins
    }
  }
  return result;
}

// Here an empty unit list is no error, unlike in GetDeviceInstanceId, so a database can still be
// removed when no sensor is attached.
void TwynBiometrics_WinBio_Storage::GetDeviceInstanceIds(std::vector<std::u16string>& aList) {
  aList.clear();
  WINBIO_UNIT_SCHEMA* units = nullptr;
  SIZE_T count = 0;
  const HRESULT status = WinBioDLL()->EnumBiometricUnits(BiometricType(), &units, &count);
  const FrameworkBlock release(units);
  if (status != S_OK || units == nullptr) {
    return;
  }
  for (SIZE_T i = 0; i < count; ++i) {
    aList.push_back(UnitDeviceInstanceId(units[i]));
  }
}

// ---------------------------------------------------------------------------------------------
// Database registration
// ---------------------------------------------------------------------------------------------

void TwynBiometrics_WinBio_Storage::DoAddDatabase(const WINBIO_GUID& aDatabaseId,
                                                  std::int32_t aUnitId) {
  const std::u16string braced = GUIDToText(aDatabaseId);
  // The service keeps listing a database until it restarts, also after this storage removed its
  // registration; adding it again then is a rebuild, not a duplicate.
  const auto removed = std::find(FRemovedDatabases.begin(), FRemovedDatabases.end(), aDatabaseId);
  // Only a database that is listed and was not removed through this storage counts as a duplicate.
  // One that is listed but remembered as removed goes on to be registered again.
  if (DatabaseExists(aDatabaseId) && removed == FRemovedDatabases.end()) {
    throw TwynBiometricsException(kDatabaseExists + braced, kCodeDatabaseExists);
  }

  // The database is only registered for a unit whose device is set up for configurations.
  const std::optional<std::u16string> configurations =
      ConfigurationsPath(GetDeviceInstanceId(aUnitId));
  // Ends without exception or event, so a caller waiting for the add event hears nothing.
  if (!configurations || !KeyExists(*configurations)) {
    return;
  }

  // The braces zero the fields that are not set below.
  WINBIO_STORAGE_SCHEMA schema{};
  schema.BiometricFactor = BiometricType();
  schema.DatabaseId = aDatabaseId;
  schema.DataFormat = NullGUID;
  schema.Attributes = GetStorageType();
  // Both texts are checked before the registry is first written, so one that is too long leaves no
  // half-made registration behind.
  FillRecordText(schema.FilePath, GetFilePath(GUIDToBareText(aDatabaseId)), u"The file path");
  FillRecordText(schema.ConnectionString, GetConnectionString(), u"The connection string");

  {
    // The key is created with write access alone and opened again below with read access added,
    // which the test for existing values needs.
    Registry registry(kKeyWrite);
    if (!registry.OpenKey(kDatabasesKey, true)) {
      return;
    }
    registry.CreateKey(braced);
    registry.CloseKey();
  }

  Registry registry(kReadWrite);
  if (!registry.OpenKey(kDatabasesKey + (u"\\" + braced), true)) {
    return;
  }
  // Values already there are kept as they are; only the missing ones are written.
  const auto writeInteger = [&registry](const char16_t* name, std::uint32_t value) {
    if (!registry.ValueExists(name)) {
      // The registry call takes a signed number; the conversion keeps the bits, so attribute flags
      // arrive unchanged.
      registry.WriteInteger(name, static_cast<std::int32_t>(value));
    }
  };
  const auto writeString = [&registry](const char16_t* name, const std::u16string& value) {
    if (!registry.ValueExists(name)) {
      registry.WriteString(name, value);
    }
  };
  writeInteger(kAttributesValue, schema.Attributes);
  writeInteger(kAutoCreateValue, 1);
  writeInteger(kAutoNameValue, 0);
  writeInteger(kBiometricTypeValue, schema.BiometricFactor);
  writeString(kConnectionStringValue, schema.GetConnectionString());
  writeString(kFilePathValue, schema.GetFilePath());
  writeString(kFormatValue, GUIDToBareText(schema.DataFormat));
  writeInteger(kInitialSizeValue, 32);
  // From here on the id counts as a duplicate again: after a removal and this addition, a second
  // addition of the still listed database throws code 5004.
  std::erase(FRemovedDatabases, aDatabaseId);
  // Sent once all values are written. If the handler throws, the registration stays and the
  // exception reaches AddDatabase.
  DoAddDatabaseEvent(aDatabaseId, aUnitId);
  registry.CloseKey();
}

void TwynBiometrics_WinBio_Storage::DoRemoveDatabase(const WINBIO_GUID& aDatabaseId) {
  const std::u16string braced = GUIDToText(aDatabaseId);
  // Besides refusing an unknown database, this call fills FDatabase, from which the file path is
  // taken next.
  if (!DatabaseExists(aDatabaseId)) {
    throw TwynBiometricsException(kDatabaseNotFound + braced, kCodeDatabaseNotFound);
  }

  // The file, where this process sees it: a 32-bit process on 64-bit Windows reaches the native
  // system folder only through its SYSNATIVE alias.
  const std::u16string filePath = FDatabase.GetFilePath();
  if (platform::FileExists(filePath)) {
    platform::RemoveFile(filePath);
  } else {
    // "C:\WINDOWS\SYSTEM32\X.DAT" becomes "C:\WINDOWS\SYSNATIVE\X.DAT". When neither path exists,
    // removal goes on without the file.
    const std::u16string nativePath = ReplaceAllText(filePath, u"SYSTEM32", u"SYSNATIVE");
    if (platform::FileExists(nativePath)) {
      platform::RemoveFile(nativePath);
    }
  }

  std::vector<std::u16string> devices;
  GetDeviceInstanceIds(devices);
  // The event is tied to deleted configurations, not to the database: two devices with one
  // matching configuration each give two events, and a database no configuration names gives none.
  for (const std::u16string& device : devices) {
    SweepConfigurations(device, aDatabaseId, [&] { DoRemoveDatabaseEvent(aDatabaseId); });
  }

  Registry registry;
  registry.DeleteKey(kDatabasesKey + (u"\\" + braced));  // already gone or not: nothing to do
  // The same id can come here twice, because a removed database may still be listed and so pass
  // the check above. It is entered only once.
  if (std::find(FRemovedDatabases.begin(), FRemovedDatabases.end(), aDatabaseId) ==
      FRemovedDatabases.end()) {
    FRemovedDatabases.push_back(aDatabaseId);
  }
}

// ---------------------------------------------------------------------------------------------
// Sensor configurations
// ---------------------------------------------------------------------------------------------

void TwynBiometrics_WinBio_Storage::DoAddUnit(const WINBIO_GUID& aDatabaseId,
                                              std::int32_t aUnitId) {
  const std::optional<std::u16string> configurations =
      ConfigurationsPath(GetDeviceInstanceId(aUnitId));
  if (!configurations || !KeyExists(*configurations)) {
    return;
  }

  // Starting at -1 makes the first configuration of a device number 0.
  std::int32_t greatest = -1;
  for (const std::u16string& name : ConfigurationNames(*configurations)) {
    // The maximum is needed because enumeration order need not be numeric: "10" may come before
    // "2". Gaps are not filled, so 0, 1 and 5 lead to 6.
    greatest = std::max(greatest, *ParseConfigurationName(name));
  }
  // 2147483647 has no successor that fits std::int32_t.
  if (greatest == std::numeric_limits<std::int32_t>::max()) {
    throw Exception(u"No configuration number left after " + Decimal(greatest));
  }
  const std::u16string name = Decimal(std::int64_t{greatest} + 1);

  {
    Registry registry(kKeyWrite);
    if (!registry.OpenKey(*configurations, false)) {
      // The error creating the configuration would have given.
      throw ERegistryException(u"Failed to create key " + name);
    }
    registry.CreateKey(name);
    registry.CloseKey();
  }

  Registry registry(kReadWrite);
  if (!registry.OpenKey(*configurations + u"\\" + name, true)) {
    return;
  }
  const TwynBiometrics_Storage_Options& options = StorageOptions();
  const auto writeString = [&registry](const char16_t* value, const std::u16string& text) {
    if (!registry.ValueExists(value)) {
      registry.WriteString(value, text);
    }
  };
  const auto writeInteger = [&registry](const char16_t* value, std::int32_t number) {
    if (!registry.ValueExists(value)) {
      registry.WriteInteger(value, number);
    }
  };
  // Written without braces, matching what TwynWinBio_SensorKey::Read expects when it adds them.
  // Changing one side alone would keep the sweep from recognising its own configurations.
  writeString(kDatabaseIdValue, GUIDToBareText(aDatabaseId));
  writeString(kEngineAdapterBinaryValue, options.EngineAdapterBinary());
  writeString(kSensorAdapterBinaryValue, options.SensorAdapterBinary());
  writeInteger(kSensorModeValue, SensorMode_Basic);
  writeString(kStorageAdapterBinaryValue, options.StorageAdapterBinary());
  writeInteger(kSystemSensorValue, 0);
  DoAddUnitEvent(aDatabaseId, aUnitId);
  registry.CloseKey();
}

void TwynBiometrics_WinBio_Storage::DoRemoveUnit(const WINBIO_GUID& aDatabaseId,
                                                 std::int32_t aUnitId) {
  // Touches only the configurations of this unit's device; the database's registration and file
  // stay. The event comes once per deleted configuration, so not at all when none matches.
  SweepConfigurations(GetDeviceInstanceId(aUnitId), aDatabaseId,
                      [&] { DoRemoveUnitEvent(aDatabaseId, aUnitId); });
}

}  // namespace wyn
