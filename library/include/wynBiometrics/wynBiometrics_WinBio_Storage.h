// Storage components: write and remove the registry entries through which the biometric service
// learns of a private pool (its template database key and one sensor configuration per sensor).
// The service reads them when it starts. None of the four operations raises: failures go to
// OnError, successes show in the other events.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wynBiometrics/wynBiometrics_Classes.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn {

namespace platform {
class Registry;
}

using TwynWinBioDatabaseAddDatabaseEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_GUID& /*aDatabaseId*/, std::int32_t /*aUnitId*/>;
using TwynWinBioDatabaseRemoveDatabaseEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_GUID& /*aDatabaseId*/>;
using TwynWinBioDatabaseAddUnitEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_GUID& /*aDatabaseId*/, std::int32_t /*aUnitId*/>;
using TwynWinBioDatabaseRemoveUnitEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_GUID& /*aDatabaseId*/, std::int32_t /*aUnitId*/>;
using TwynWinBioDatabaseErrorEvent =
    TEvent<TObject* /*Sender*/, const std::u16string& /*aError*/, std::int32_t /*aCode*/>;

// The storage's options: the pool's database id and the adapter names of new configurations.
class WYN_API TwynBiometrics_Storage_Options : public TPersistent {
 public:
  TwynBiometrics_Storage_Options();
  ~TwynBiometrics_Storage_Options() override;
  std::u16string ClassName() const override { return u"TwynBiometrics_Storage_Options"; }

  // Copies the three adapter names from another storage options object; DatabaseId keeps its
  // value. Any other source is refused with an error.
  void Assign(const TPersistent& aSource) override;

  // Normalised: upper case (ASCII letters), wrapped in braces when not empty; not validated.
  std::u16string DatabaseId() const;
  void SetDatabaseId(std::u16string_view Value) { FDatabaseId = Value; }
  const std::u16string& EngineAdapterBinary() const { return FEngineAdapterBinary; }
  void SetEngineAdapterBinary(std::u16string_view Value) { FEngineAdapterBinary = Value; }
  const std::u16string& SensorAdapterBinary() const { return FSensorAdapterBinary; }
  void SetSensorAdapterBinary(std::u16string_view Value) { FSensorAdapterBinary = Value; }
  const std::u16string& StorageAdapterBinary() const { return FStorageAdapterBinary; }
  void SetStorageAdapterBinary(std::u16string_view Value) { FStorageAdapterBinary = Value; }

 private:
  std::u16string FDatabaseId;
  std::u16string FEngineAdapterBinary;
  std::u16string FSensorAdapterBinary;
  std::u16string FStorageAdapterBinary;
};

// Mode of a sensor configuration, stored in one byte.
enum TwynWinBio_SensorMode : std::uint8_t {
  SensorMode_Unknown,
  SensorMode_Basic,
  SensorMode_Advanced,
  SensorMode_Navigation,
  SensorMode_Sleep
};

// The values of one sensor configuration key.
struct WYN_API TwynWinBio_SensorKey {
  TwynWinBio_SensorMode _SensorMode = SensorMode_Unknown;
  std::int32_t _SystemSensor = 0;
  WINBIO_GUID _DatabaseId{};
  std::u16string _SensorAdapterBinary;
  std::u16string _EngineAdapterBinary;
  std::u16string _StorageAdapterBinary;

  // Fills the record from the configuration key `aRegistry` has open. Values whose names match
  // exactly (case-sensitive) are read; a missing value keeps the field. Raises the registry's
  // error for a value of the wrong type and the GUID error for a DatabaseId that is not a bare
  // GUID.
  void Read(platform::Registry& aRegistry);
  // _DatabaseId in braced form.
  std::u16string GetDatabaseId() const;
};

class WYN_API TwynBiometrics_WinBio_Storage_Base : public TwynBiometrics_Component {
 public:
  explicit TwynBiometrics_WinBio_Storage_Base(TComponent* aOwner = nullptr);
  ~TwynBiometrics_WinBio_Storage_Base() override;

  WINBIO_BIOMETRIC_TYPE BiometricType() const noexcept { return FBiometricType; }
  void SetBiometricType(WINBIO_BIOMETRIC_TYPE Value) noexcept { FBiometricType = Value; }

  const TwynWinBioDatabaseAddDatabaseEvent& OnAddDatabase() const { return FOnAddDatabase; }
  void SetOnAddDatabase(TwynWinBioDatabaseAddDatabaseEvent Value) {
    FOnAddDatabase = std::move(Value);
  }
  const TwynWinBioDatabaseRemoveDatabaseEvent& OnRemoveDatabase() const {
    return FOnRemoveDatabase;
  }
  void SetOnRemoveDatabase(TwynWinBioDatabaseRemoveDatabaseEvent Value) {
    FOnRemoveDatabase = std::move(Value);
  }
  const TwynWinBioDatabaseAddUnitEvent& OnAddUnit() const { return FOnAddUnit; }
  void SetOnAddUnit(TwynWinBioDatabaseAddUnitEvent Value) { FOnAddUnit = std::move(Value); }
  const TwynWinBioDatabaseErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TwynWinBioDatabaseErrorEvent Value) { FOnError = std::move(Value); }
  const TwynWinBioDatabaseRemoveUnitEvent& OnRemoveUnit() const { return FOnRemoveUnit; }
  void SetOnRemoveUnit(TwynWinBioDatabaseRemoveUnitEvent Value) {
    FOnRemoveUnit = std::move(Value);
  }

 protected:
  // Virtual operations, declared in their slot order: the event raisers, then the operations.
  virtual void DoAddDatabaseEvent(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);
  virtual void DoRemoveDatabaseEvent(const WINBIO_GUID& aDatabaseId);
  virtual void DoAddUnitEvent(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);
  virtual void DoRemoveUnitEvent(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);
  // Reports a trapped failure through OnError: the code of a TwynBiometricsException, 0 for any
  // other exception. Dropped when OnError is unassigned.
  virtual void DoErrorEvent(const std::exception& E);

 public:
  virtual void AddDatabase(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) = 0;
  virtual void RemoveDatabase(const WINBIO_GUID& aDatabaseId) = 0;
  virtual void AddUnit(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) = 0;
  virtual void RemoveUnit(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) = 0;

 private:
  TwynWinBioDatabaseAddDatabaseEvent FOnAddDatabase;
  TwynWinBioDatabaseRemoveDatabaseEvent FOnRemoveDatabase;
  TwynWinBioDatabaseAddUnitEvent FOnAddUnit;
  TwynWinBioDatabaseErrorEvent FOnError;
  TwynWinBioDatabaseRemoveUnitEvent FOnRemoveUnit;
  WINBIO_BIOMETRIC_TYPE FBiometricType = 0;
};

// The registry worker; the database's file path, connection string and storage type are left to
// a concrete storage.
class WYN_API TwynBiometrics_WinBio_Storage : public TwynBiometrics_WinBio_Storage_Base {
 public:
  explicit TwynBiometrics_WinBio_Storage(TComponent* aOwner = nullptr);
  ~TwynBiometrics_WinBio_Storage() override;

  TwynBiometrics_Storage_Options& StorageOptions() { return FStorageOptions; }
  const TwynBiometrics_Storage_Options& StorageOptions() const { return FStorageOptions; }
  // Copies `Value` into the owned options with Assign.
  void SetStorageOptions(const TwynBiometrics_Storage_Options& Value);

  // Each runs the administrator check, then its worker; every failure goes to OnError.
  void AddDatabase(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) override;
  void RemoveDatabase(const WINBIO_GUID& aDatabaseId) override;
  void AddUnit(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) override;
  void RemoveUnit(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) override;

  // Whether the running service lists the database named by StorageOptions().DatabaseId().
  bool StorageExists();

  // The service's description of the database FindDatabase found last.
  const WINBIO_STORAGE_SCHEMA& Database() const noexcept { return FDatabase; }

  // Virtual operations, declared in their slot order.
  virtual bool DatabaseExists(const WINBIO_GUID& aDatabaseId);
  // Looks the braced, upper-case id up among the service's databases; on success the schema is
  // kept in FDatabase.
  virtual bool FindDatabase(const std::u16string& aDatabaseId);
  virtual std::u16string GetDeviceInstanceId(std::int32_t aUnitId);

 protected:
  virtual void DoAddDatabase(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);
  virtual void DoRemoveDatabase(const WINBIO_GUID& aDatabaseId);
  virtual void DoAddUnit(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);
  virtual void DoRemoveUnit(const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);

 public:
  virtual std::u16string GetConnectionString() = 0;
  virtual std::u16string GetFilePath(const std::u16string& aDatabaseId) = 0;
  virtual ULONG GetStorageType() = 0;

 protected:
  // Raises code 5000 when the process may not write machine-wide configuration.
  void CheckAdministrator();
  // Device instance ids of all units, in the framework's order; empty when it cannot list them.
  void GetDeviceInstanceIds(std::vector<std::u16string>& aList);

 private:
  WINBIO_STORAGE_SCHEMA FDatabase{};
  // Databases this storage removed; the running service lists them until it restarts.
  std::vector<WINBIO_GUID> FRemovedDatabases;
  TwynBiometrics_Storage_Options FStorageOptions;
};

}  // namespace wyn
