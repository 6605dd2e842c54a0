// The fingerprint client's private pools: the database, unit and pool registered for the
// application, and the storage rebuilt around them.
#include "client_blocks.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"
#include "wynBiometrics/wynBiometrics_WinBio_Client.h"
#include "wynBiometrics/wynBiometrics_WinBio_Err.h"
#include "wynBiometrics/wynBiometrics_WinBio_Storage.h"

namespace wyn {

namespace {

using detail::AsSigned;
using detail::FrameworkBlock;

constexpr char16_t kNotAdministrator[] =
    u"Unable to write to registry. Your application does NOT have Administrator level "
    u"privileges.";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Private pools
// ---------------------------------------------------------------------------------------------

bool TwynBiometrics_WinBio_Client::PoolDatabaseExists() {
  WINBIO_STORAGE_SCHEMA* databases = nullptr;
  SIZE_T count = 0;
  const HRESULT hr = WinBioDLL()->EnumDatabases(FBiometricType, &databases, &count);
  const FrameworkBlock release(databases);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  const std::u16string text = GetDatabaseIdText();
  for (SIZE_T i = 0; databases != nullptr && i < count; ++i) {
    if (databases[i].GetDatabaseId() == text) {
      return true;
    }
  }
  return false;
}

void TwynBiometrics_WinBio_Client::DoEnumDatabases() {
  WINBIO_STORAGE_SCHEMA* databases = nullptr;
  SIZE_T count = 0;
  const HRESULT hr = WinBioDLL()->EnumDatabases(FBiometricType, &databases, &count);
  const FrameworkBlock release(databases);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  for (SIZE_T i = 0; databases != nullptr && i < count; ++i) {
    if (FOnEnumDatabase) {
      FOnEnumDatabase(this, databases[i], static_cast<std::int32_t>(i + 1),
                      static_cast<std::int32_t>(count));
    }
  }
}

void TwynBiometrics_WinBio_Client::RegisterDatabase() {
  const WINBIO_GUID id = GetDatabaseGuid();
  if (FStorage != nullptr) {
    FStorage->AddDatabase(id, AsSigned(FUnitId.load()));
  }
}

void TwynBiometrics_WinBio_Client::UnregisterDatabase() {
  const WINBIO_GUID id = GetDatabaseGuid();
  if (FStorage != nullptr) {
    FStorage->RemoveDatabase(id);
  }
}

void TwynBiometrics_WinBio_Client::RegisterUnit() {
  const WINBIO_GUID id = GetDatabaseGuid();
  if (FStorage != nullptr) {
    FStorage->AddUnit(id, AsSigned(FUnitId.load()));
  }
}

void TwynBiometrics_WinBio_Client::UnregisterUnit() {
  const WINBIO_GUID id = GetDatabaseGuid();
  if (FStorage != nullptr) {
    FStorage->RemoveUnit(id, AsSigned(FUnitId.load()));
  }
}

void TwynBiometrics_WinBio_Client::RegisterPool() {
  // The storage's operations never raise; only a framework failure ends the sequence.
  DoEnumDatabases();
  if (PoolDatabaseExists()) {
    UnregisterDatabase();
  }
  RegisterDatabase();
  RegisterUnit();
}

void TwynBiometrics_WinBio_Client::DoInitializeStorage(const WINBIO_GUID& aDatabaseId) {
  if (!IsAdministrator()) {
    RaiseError(kNotAdministrator, 5005);
  }
  DoBeforeInitializeStorage(aDatabaseId);
  try {
    RegisterPool();
    ClearSession();
  } catch (...) {
    DoAfterInitializeStorage(aDatabaseId);
    throw;
  }
  DoAfterInitializeStorage(aDatabaseId);
}

void TwynBiometrics_WinBio_Client::DoBeforeInitializeStorage(const WINBIO_GUID& aDatabaseId) {
  if (FOnBeforeInitializeStorage) {
    FOnBeforeInitializeStorage(this, aDatabaseId);
  }
}

void TwynBiometrics_WinBio_Client::DoAfterInitializeStorage(const WINBIO_GUID& aDatabaseId) {
  if (FOnAfterInitializeStorage) {
    FOnAfterInitializeStorage(this, aDatabaseId);
  }
}

void TwynBiometrics_WinBio_Client::RebuildStorage() {
  try {
    if (SessionIsOpen()) {
      DoCancel();
    }
    const WINBIO_GUID id = GetDatabaseGuid();
    // Unit 0 is no unit: registering it would write nothing after the old registration and its
    // templates were removed. Without a current unit the units are enumerated first, as
    // InitializeSensors does; with none at all nothing is touched.
    if (FUnitId.load() == 0) {
      DoEnumBiometricUnits();
    }
    DoInitializeStorage(id);
  } catch (const std::exception& e) {
    HandleException(e, true);
  }
}

}  // namespace wyn
