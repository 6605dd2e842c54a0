// The run-time binding to the biometric framework's library. Every framework call of the library
// goes WinBioDLL() -> method. The library is loaded on the first call that needs it and its 52
// functions are looked up by name; a missing library or function is reported only when a call
// needs it, so everything else runs without the framework.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wyn/exception.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn {

// The unit ids of a session, as the library keeps them.
using TWinBioUnitIdArray = std::vector<WINBIO_UNIT_ID>;

class WYN_API TwynBiometrics_WinBio_DLL {
 public:
  TwynBiometrics_WinBio_DLL();
  virtual ~TwynBiometrics_WinBio_DLL();
  TwynBiometrics_WinBio_DLL(const TwynBiometrics_WinBio_DLL&) = delete;
  TwynBiometrics_WinBio_DLL& operator=(const TwynBiometrics_WinBio_DLL&) = delete;

  // Takes effect at the next load, and only while nothing is loaded.
  void SetDLLName(std::u16string_view aDLLName);
  const std::u16string& DLLName() const noexcept { return FDLLName; }
  bool GetLoadedDLL() const noexcept { return FDLL.load(std::memory_order_acquire) != 0; }

  // The framework's functions. Each returns the framework's result unchanged; only a library that
  // cannot be loaded ("Error loading DLL - "%s"") or a missing function ("Entry Point not found -
  // "%s"") raise, as plain Exceptions.
  HRESULT EnumServiceProviders(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_BSP_SCHEMA** BspSchemaArray,
                               SIZE_T* BspCount);
  HRESULT EnumBiometricUnits(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_UNIT_SCHEMA** UnitSchemaArray,
                             SIZE_T* UnitCount);
  HRESULT EnumDatabases(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_STORAGE_SCHEMA** StorageSchemaArray,
                        SIZE_T* StorageCount);
  HRESULT AsyncOpenFramework(WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod, HWND TargetWindow,
                             UINT MessageCode, PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine,
                             PVOID UserData, BOOL AsynchronousOpen,
                             WINBIO_FRAMEWORK_HANDLE* FrameworkHandle);
  HRESULT CloseFramework(WINBIO_FRAMEWORK_HANDLE FrameworkHandle);
  HRESULT AsyncEnumServiceProviders(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                    WINBIO_BIOMETRIC_TYPE Factor);
  HRESULT AsyncEnumBiometricUnits(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                  WINBIO_BIOMETRIC_TYPE Factor);
  HRESULT AsyncEnumDatabases(WINBIO_FRAMEWORK_HANDLE FrameworkHandle, WINBIO_BIOMETRIC_TYPE Factor);
  HRESULT AsyncMonitorFrameworkChanges(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                       WINBIO_FRAMEWORK_CHANGE_TYPE ChangeTypes);
  // Pool types other than WINBIO_POOL_PRIVATE are passed as WINBIO_POOL_SYSTEM. An empty unit
  // array is passed as a null pointer.
  HRESULT OpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                      WINBIO_SESSION_FLAGS Flags, const TWinBioUnitIdArray& UnitArray,
                      SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                      WINBIO_SESSION_HANDLE* SessionHandle);
  HRESULT AsyncOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                           WINBIO_SESSION_FLAGS Flags, const TWinBioUnitIdArray& UnitArray,
                           SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                           WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod, HWND TargetWindow,
                           UINT MessageCode, PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine,
                           PVOID UserData, BOOL AsynchronousOpen,
                           WINBIO_SESSION_HANDLE* SessionHandle);
  HRESULT CloseSession(WINBIO_SESSION_HANDLE SessionHandle);
  HRESULT Verify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                 WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID* UnitId, BOOLEAN* Match,
                 WINBIO_REJECT_DETAIL* RejectDetail);
  HRESULT VerifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                             WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                             PWINBIO_VERIFY_CALLBACK VerifyCallback, PVOID VerifyCallbackContext);
  HRESULT Identify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId,
                   WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                   WINBIO_REJECT_DETAIL* RejectDetail);
  HRESULT IdentifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                               PWINBIO_IDENTIFY_CALLBACK IdentifyCallback,
                               PVOID IdentifyCallbackContext);
  HRESULT Wait(WINBIO_SESSION_HANDLE SessionHandle);
  HRESULT Cancel(WINBIO_SESSION_HANDLE SessionHandle);
  HRESULT LocateSensor(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId);
  HRESULT LocateSensorWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                   PWINBIO_LOCATE_SENSOR_CALLBACK LocateCallback,
                                   PVOID LocateCallbackContext);
  HRESULT EnrollBegin(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                      WINBIO_UNIT_ID UnitId);
  HRESULT EnrollSelect(WINBIO_SESSION_HANDLE SessionHandle, ULONGLONG SelectorValue);
  HRESULT EnrollCapture(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_REJECT_DETAIL* RejectDetail);
  HRESULT CaptureWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                              PWINBIO_ENROLL_CAPTURE_CALLBACK EnrollCallback,
                              PVOID EnrollCallbackContext);
  HRESULT EnrollCommit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                       BOOLEAN* IsNewTemplate);
  HRESULT EnrollDiscard(WINBIO_SESSION_HANDLE SessionHandle);
  HRESULT EnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                          WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                          SIZE_T* SubFactorCount);
  HRESULT RegisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_EVENT_TYPE EventMask,
                               PWINBIO_EVENT_CALLBACK EventCallback, PVOID EventCallbackContext);
  HRESULT UnregisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle);
  HRESULT MonitorPresence(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);
  HRESULT CaptureSample(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_BIR_PURPOSE Purpose,
                        WINBIO_BIR_DATA_FLAGS Flags, WINBIO_UNIT_ID* UnitId, PWINBIO_BIR* Sample,
                        SIZE_T* SampleSize, WINBIO_REJECT_DETAIL* RejectDetail);
  HRESULT SampleWithCallback(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_BIR_PURPOSE Purpose,
                             WINBIO_BIR_DATA_FLAGS Flags, PWINBIO_CAPTURE_CALLBACK CaptureCallback,
                             PVOID CaptureCallbackContext);
  HRESULT DeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                         WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor);
  HRESULT LockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);
  HRESULT UnlockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);
  HRESULT ControlUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                      WINBIO_COMPONENT Component, ULONG ControlCode, UCHAR* SendBuffer,
                      SIZE_T SendBufferSize, UCHAR* ReceiveBuffer, SIZE_T ReceiveBufferSize,
                      SIZE_T* ReceiveDataSize, ULONG* OperationStatus);
  HRESULT ControlUnitPrivileged(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                WINBIO_COMPONENT Component, ULONG ControlCode, UCHAR* SendBuffer,
                                SIZE_T SendBufferSize, UCHAR* ReceiveBuffer,
                                SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize,
                                ULONG* OperationStatus);
  HRESULT GetProperty(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_PROPERTY_TYPE PropertyType,
                      WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                      PVOID* PropertyBuffer, SIZE_T* PropertyBufferSize);
  HRESULT SetProperty(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_PROPERTY_TYPE PropertyType,
                      WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                      PVOID PropertyBuffer, SIZE_T PropertyBufferSize);
  HRESULT Free(PVOID Address);
  HRESULT SetCredential(WINBIO_CREDENTIAL_TYPE Type, UCHAR* Credential, SIZE_T CredentialSize,
                        WINBIO_CREDENTIAL_FORMAT Format);
  HRESULT RemoveCredential(WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type);
  HRESULT RemoveAllCredentials();
  HRESULT RemoveAllDomainCredentials();
  HRESULT GetCredentialState(WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type,
                             WINBIO_CREDENTIAL_STATE* CredentialState);
  HRESULT LogonIdentifiedUser(WINBIO_SESSION_HANDLE SessionHandle);
  HRESULT EnrolledFactors(WINBIO_IDENTITY* AccountOwner, WINBIO_BIOMETRIC_TYPE* EnrolledFactors);
  void GetEnabledSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source);
  void GetLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source);
  void DomainLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source);
  HRESULT AcquireFocus();
  HRESULT ReleaseFocus();

 protected:
  // Fills the function fields from the loaded library; a missing export leaves nullptr.
  virtual void LoadEntryPoints();
  // Loads the library on first use; raises the load error and remembers nothing on failure.
  void LoadDLL();

 private:
  // The one call path: load, check the function, call it.
  template <typename Fn, typename... Args>
  auto Invoke(const Fn& function, const char* name, Args... args) {
    if (FDLL.load(std::memory_order_acquire) == 0) {
      LoadDLL();
    }
    if (function == nullptr) {
      RaiseEntryPointError(name);
    }
    return function(args...);
  }
  [[noreturn]] static void RaiseEntryPointError(const char* name);

  std::u16string FDLLName;
  // FWinBio<Name>: one field per function of the list, nullptr until looked up.
#define WYN_WINBIO_FIELD(Return, Name, Parameters) T##Name F##Name = nullptr;
  WYN_WINBIO_FUNCTIONS(WYN_WINBIO_FIELD)
#undef WYN_WINBIO_FIELD
  std::uintptr_t FModule = 0;  // the handle while the functions are looked up
  // Module handle; set (release) only after every function field was filled, so a thread that
  // sees it loaded (acquire) sees the fields too.
  std::atomic<std::uintptr_t> FDLL{0};
};

// The process-wide binding; created on first use with the name held by WinBioDLLName(), without
// loading anything. Destroyed, releasing the library, at process end.
WYN_API TwynBiometrics_WinBio_DLL* WinBioDLL();
// The library name the process-wide binding is created with ("winbio.dll").
WYN_API std::u16string& WinBioDLLName();

}  // namespace wyn
