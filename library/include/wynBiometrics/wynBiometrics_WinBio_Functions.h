// The framework's 52 functions, each named once with its prototype. Every part of the project
// that needs all of them expands this list: wynBiometrics_WinBio_Types.h declares a pointer type
// per function (TWinBio<Name>), the library's binding a field and a look-up by name per
// function, the service's client module and the fake framework module check their exports
// against the prototypes. Adding a function is one entry here.
//
//   WYN_WINBIO_FUNCTIONS(X) expands X(ReturnType, Name, (Parameters)) once per function, always
//   in the same order. Parameters keep the framework's names.
//
// Only the macro: its expansions need the framework's types, so they come after those are
// declared (wynBiometrics_WinBio_Types.h includes this and expands it itself).
#pragma once

// clang-format off
#define WYN_WINBIO_FUNCTIONS(X)                                                                    \
  X(HRESULT, WinBioEnumServiceProviders, (WINBIO_BIOMETRIC_TYPE Factor,                            \
      WINBIO_BSP_SCHEMA** BspSchemaArray, SIZE_T* BspCount))                                       \
  X(HRESULT, WinBioEnumBiometricUnits, (WINBIO_BIOMETRIC_TYPE Factor,                              \
      WINBIO_UNIT_SCHEMA** UnitSchemaArray, SIZE_T* UnitCount))                                    \
  X(HRESULT, WinBioEnumDatabases, (WINBIO_BIOMETRIC_TYPE Factor,                                   \
      WINBIO_STORAGE_SCHEMA** StorageSchemaArray, SIZE_T* StorageCount))                           \
  X(HRESULT, WinBioAsyncOpenFramework, (WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod,       \
      HWND TargetWindow, UINT MessageCode, PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine,      \
      PVOID UserData, BOOL AsynchronousOpen, WINBIO_FRAMEWORK_HANDLE* FrameworkHandle))            \
  X(HRESULT, WinBioCloseFramework, (WINBIO_FRAMEWORK_HANDLE FrameworkHandle))                      \
  X(HRESULT, WinBioAsyncEnumServiceProviders, (WINBIO_FRAMEWORK_HANDLE FrameworkHandle,            \
      WINBIO_BIOMETRIC_TYPE Factor))                                                               \
  X(HRESULT, WinBioAsyncEnumBiometricUnits, (WINBIO_FRAMEWORK_HANDLE FrameworkHandle,              \
      WINBIO_BIOMETRIC_TYPE Factor))                                                               \
  X(HRESULT, WinBioAsyncEnumDatabases, (WINBIO_FRAMEWORK_HANDLE FrameworkHandle,                   \
      WINBIO_BIOMETRIC_TYPE Factor))                                                               \
  X(HRESULT, WinBioAsyncMonitorFrameworkChanges, (WINBIO_FRAMEWORK_HANDLE FrameworkHandle,         \
      WINBIO_FRAMEWORK_CHANGE_TYPE ChangeTypes))                                                   \
  X(HRESULT, WinBioOpenSession, (WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,          \
      WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray, SIZE_T UnitCount,                     \
      WINBIO_GUID* DatabaseId, WINBIO_SESSION_HANDLE* SessionHandle))                              \
  X(HRESULT, WinBioAsyncOpenSession, (WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,     \
      WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray, SIZE_T UnitCount,                     \
      WINBIO_GUID* DatabaseId, WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod,                \
      HWND TargetWindow, UINT MessageCode, PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine,      \
      PVOID UserData, BOOL AsynchronousOpen, WINBIO_SESSION_HANDLE* SessionHandle))                \
  X(HRESULT, WinBioCloseSession, (WINBIO_SESSION_HANDLE SessionHandle))                            \
  X(HRESULT, WinBioVerify, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,        \
      WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID* UnitId, BOOLEAN* Match,                  \
      WINBIO_REJECT_DETAIL* RejectDetail))                                                         \
  X(HRESULT, WinBioVerifyWithCallback, (WINBIO_SESSION_HANDLE SessionHandle,                       \
      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,                               \
      PWINBIO_VERIFY_CALLBACK VerifyCallback, PVOID VerifyCallbackContext))                        \
  X(HRESULT, WinBioIdentify, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId,         \
      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,                              \
      WINBIO_REJECT_DETAIL* RejectDetail))                                                         \
  X(HRESULT, WinBioIdentifyWithCallback, (WINBIO_SESSION_HANDLE SessionHandle,                     \
      PWINBIO_IDENTIFY_CALLBACK IdentifyCallback, PVOID IdentifyCallbackContext))                  \
  X(HRESULT, WinBioWait, (WINBIO_SESSION_HANDLE SessionHandle))                                    \
  X(HRESULT, WinBioCancel, (WINBIO_SESSION_HANDLE SessionHandle))                                  \
  X(HRESULT, WinBioLocateSensor, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId))    \
  X(HRESULT, WinBioLocateSensorWithCallback, (WINBIO_SESSION_HANDLE SessionHandle,                 \
      PWINBIO_LOCATE_SENSOR_CALLBACK LocateCallback, PVOID LocateCallbackContext))                 \
  X(HRESULT, WinBioEnrollBegin, (WINBIO_SESSION_HANDLE SessionHandle,                              \
      WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID UnitId))                                  \
  X(HRESULT, WinBioEnrollSelect, (WINBIO_SESSION_HANDLE SessionHandle, ULONGLONG SelectorValue))   \
  X(HRESULT, WinBioEnrollCapture, (WINBIO_SESSION_HANDLE SessionHandle,                            \
      WINBIO_REJECT_DETAIL* RejectDetail))                                                         \
  X(HRESULT, WinBioEnrollCaptureWithCallback, (WINBIO_SESSION_HANDLE SessionHandle,                \
      PWINBIO_ENROLL_CAPTURE_CALLBACK EnrollCallback, PVOID EnrollCallbackContext))                \
  X(HRESULT, WinBioEnrollCommit, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,  \
      BOOLEAN* IsNewTemplate))                                                                     \
  X(HRESULT, WinBioEnrollDiscard, (WINBIO_SESSION_HANDLE SessionHandle))                           \
  X(HRESULT, WinBioEnumEnrollments, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,   \
      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,                        \
      SIZE_T* SubFactorCount))                                                                     \
  X(HRESULT, WinBioRegisterEventMonitor, (WINBIO_SESSION_HANDLE SessionHandle,                     \
      WINBIO_EVENT_TYPE EventMask, PWINBIO_EVENT_CALLBACK EventCallback,                           \
      PVOID EventCallbackContext))                                                                 \
  X(HRESULT, WinBioUnregisterEventMonitor, (WINBIO_SESSION_HANDLE SessionHandle))                  \
  X(HRESULT, WinBioMonitorPresence, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId))  \
  X(HRESULT, WinBioCaptureSample, (WINBIO_SESSION_HANDLE SessionHandle,                            \
      WINBIO_BIR_PURPOSE Purpose, WINBIO_BIR_DATA_FLAGS Flags, WINBIO_UNIT_ID* UnitId,             \
      PWINBIO_BIR* Sample, SIZE_T* SampleSize, WINBIO_REJECT_DETAIL* RejectDetail))                \
  X(HRESULT, WinBioCaptureSampleWithCallback, (WINBIO_SESSION_HANDLE SessionHandle,                \
      WINBIO_BIR_PURPOSE Purpose, WINBIO_BIR_DATA_FLAGS Flags,                                     \
      PWINBIO_CAPTURE_CALLBACK CaptureCallback, PVOID CaptureCallbackContext))                     \
  X(HRESULT, WinBioDeleteTemplate, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,    \
      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor))                              \
  X(HRESULT, WinBioLockUnit, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId))         \
  X(HRESULT, WinBioUnlockUnit, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId))       \
  X(HRESULT, WinBioControlUnit, (WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,       \
      WINBIO_COMPONENT Component, ULONG ControlCode, UCHAR* SendBuffer, SIZE_T SendBufferSize,     \
      UCHAR* ReceiveBuffer, SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize,                     \
      ULONG* OperationStatus))                                                                     \
  X(HRESULT, WinBioControlUnitPrivileged, (WINBIO_SESSION_HANDLE SessionHandle,                    \
      WINBIO_UNIT_ID UnitId, WINBIO_COMPONENT Component, ULONG ControlCode, UCHAR* SendBuffer,     \
      SIZE_T SendBufferSize, UCHAR* ReceiveBuffer, SIZE_T ReceiveBufferSize,                       \
      SIZE_T* ReceiveDataSize, ULONG* OperationStatus))                                            \
  X(HRESULT, WinBioGetProperty, (WINBIO_SESSION_HANDLE SessionHandle,                              \
      WINBIO_PROPERTY_TYPE PropertyType, WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,     \
      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor, PVOID* PropertyBuffer,        \
      SIZE_T* PropertyBufferSize))                                                                 \
  X(HRESULT, WinBioSetProperty, (WINBIO_SESSION_HANDLE SessionHandle,                              \
      WINBIO_PROPERTY_TYPE PropertyType, WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,     \
      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor, PVOID PropertyBuffer,         \
      SIZE_T PropertyBufferSize))                                                                  \
  X(HRESULT, WinBioFree, (PVOID Address))                                                          \
  X(HRESULT, WinBioSetCredential, (WINBIO_CREDENTIAL_TYPE Type, UCHAR* Credential,                 \
      SIZE_T CredentialSize, WINBIO_CREDENTIAL_FORMAT Format))                                     \
  X(HRESULT, WinBioRemoveCredential, (WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type))      \
  X(HRESULT, WinBioRemoveAllCredentials, ())                                                       \
  X(HRESULT, WinBioRemoveAllDomainCredentials, ())                                                 \
  X(HRESULT, WinBioGetCredentialState, (WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type,     \
      WINBIO_CREDENTIAL_STATE* CredentialState))                                                   \
  X(HRESULT, WinBioLogonIdentifiedUser, (WINBIO_SESSION_HANDLE SessionHandle))                     \
  X(HRESULT, WinBioGetEnrolledFactors, (WINBIO_IDENTITY* AccountOwner,                             \
      WINBIO_BIOMETRIC_TYPE* EnrolledFactors))                                                     \
  X(void, WinBioGetEnabledSetting, (BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source))           \
  X(void, WinBioGetLogonSetting, (BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source))             \
  X(void, WinBioGetDomainLogonSetting, (BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source))       \
  X(HRESULT, WinBioAcquireFocus, ())                                                               \
  X(HRESULT, WinBioReleaseFocus, ())
// clang-format on
