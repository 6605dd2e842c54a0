// The framework's 52 functions as the client module libwinbio.so exports them, for programs that
// call the framework directly (link with libwinbio.so). The records, constants and prototypes
// come from wynBiometrics_WinBio_Types.h; each declaration here has exactly the prototype of its
// TWinBio<Name> type.
#pragma once

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

// The result tests and truth values framework programs are written with.
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Event types of WinBioRegisterEventMonitor, change types of WinBioAsyncMonitorFrameworkChanges,
// components of WinBioControlUnit, credential types, formats and states.
inline constexpr WINBIO_EVENT_TYPE WINBIO_EVENT_FP_UNCLAIMED = 0x00000001;
inline constexpr WINBIO_EVENT_TYPE WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY = 0x00000002;
inline constexpr WINBIO_EVENT_TYPE WINBIO_EVENT_ERROR = 0xFFFFFFFF;
inline constexpr WINBIO_FRAMEWORK_CHANGE_TYPE WINBIO_FRAMEWORK_CHANGE_UNIT = 0x00000001;
inline constexpr WINBIO_COMPONENT WINBIO_COMPONENT_SENSOR = 1;
inline constexpr WINBIO_COMPONENT WINBIO_COMPONENT_ENGINE = 2;
inline constexpr WINBIO_COMPONENT WINBIO_COMPONENT_STORAGE = 3;
inline constexpr WINBIO_CREDENTIAL_TYPE WINBIO_CREDENTIAL_PASSWORD = 0x00000001;
inline constexpr WINBIO_CREDENTIAL_TYPE WINBIO_CREDENTIAL_ALL = 0xFFFFFFFF;
inline constexpr WINBIO_CREDENTIAL_FORMAT WINBIO_PASSWORD_GENERIC = 1;
inline constexpr WINBIO_CREDENTIAL_FORMAT WINBIO_PASSWORD_PACKED = 2;
inline constexpr WINBIO_CREDENTIAL_FORMAT WINBIO_PASSWORD_PROTECTED = 3;
inline constexpr WINBIO_CREDENTIAL_STATE WINBIO_CREDENTIAL_NOT_SET = 1;
inline constexpr WINBIO_CREDENTIAL_STATE WINBIO_CREDENTIAL_SET = 2;
inline constexpr HRESULT WINBIO_E_CRED_PROV_DISABLED = WinBioResult(0x80098030);

// Control codes of the virtual sensor (component WINBIO_COMPONENT_SENSOR). Every other code, and
// every code of the engine and storage components, is WINBIO_E_INVALID_CONTROL_CODE.
//  - WinBioControlUnit, WBIO_CONTROL_QUEUED_TOUCHES: receives a ULONG, the touches that wait
//    on the sensor.
//  - WinBioControlUnitPrivileged (raw or maintenance session), WBIO_CONTROL_DISCARD_TOUCHES:
//    drops the waiting touches and receives their count as a ULONG.
inline constexpr ULONG WBIO_CONTROL_QUEUED_TOUCHES = 0x00000001;
inline constexpr ULONG WBIO_CONTROL_DISCARD_TOUCHES = 0x00000002;

extern "C" {

HRESULT WinBioEnumServiceProviders(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_BSP_SCHEMA** BspSchemaArray,
                                   SIZE_T* BspCount);
HRESULT WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_UNIT_SCHEMA** UnitSchemaArray,
                                 SIZE_T* UnitCount);
HRESULT WinBioEnumDatabases(WINBIO_BIOMETRIC_TYPE Factor,
                            WINBIO_STORAGE_SCHEMA** StorageSchemaArray, SIZE_T* StorageCount);
HRESULT WinBioAsyncOpenFramework(WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod,
                                 HWND TargetWindow, UINT MessageCode,
                                 PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine, PVOID UserData,
                                 BOOL AsynchronousOpen, WINBIO_FRAMEWORK_HANDLE* FrameworkHandle);
HRESULT WinBioCloseFramework(WINBIO_FRAMEWORK_HANDLE FrameworkHandle);
HRESULT WinBioAsyncEnumServiceProviders(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                        WINBIO_BIOMETRIC_TYPE Factor);
HRESULT WinBioAsyncEnumBiometricUnits(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                      WINBIO_BIOMETRIC_TYPE Factor);
HRESULT WinBioAsyncEnumDatabases(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                 WINBIO_BIOMETRIC_TYPE Factor);
HRESULT WinBioAsyncMonitorFrameworkChanges(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                           WINBIO_FRAMEWORK_CHANGE_TYPE ChangeTypes);
HRESULT WinBioOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                          WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray, SIZE_T UnitCount,
                          WINBIO_GUID* DatabaseId, WINBIO_SESSION_HANDLE* SessionHandle);
HRESULT WinBioAsyncOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                               WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray,
                               SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                               WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod,
                               HWND TargetWindow, UINT MessageCode,
                               PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine, PVOID UserData,
                               BOOL AsynchronousOpen, WINBIO_SESSION_HANDLE* SessionHandle);
HRESULT WinBioCloseSession(WINBIO_SESSION_HANDLE SessionHandle);
HRESULT WinBioVerify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                     WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID* UnitId, BOOLEAN* Match,
                     WINBIO_REJECT_DETAIL* RejectDetail);
HRESULT WinBioVerifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                                 WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                 PWINBIO_VERIFY_CALLBACK VerifyCallback,
                                 PVOID VerifyCallbackContext);
HRESULT WinBioIdentify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId,
                       WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                       WINBIO_REJECT_DETAIL* RejectDetail);
HRESULT WinBioIdentifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                   PWINBIO_IDENTIFY_CALLBACK IdentifyCallback,
                                   PVOID IdentifyCallbackContext);
HRESULT WinBioWait(WINBIO_SESSION_HANDLE SessionHandle);
HRESULT WinBioCancel(WINBIO_SESSION_HANDLE SessionHandle);
HRESULT WinBioLocateSensor(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId);
HRESULT WinBioLocateSensorWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                       PWINBIO_LOCATE_SENSOR_CALLBACK LocateCallback,
                                       PVOID LocateCallbackContext);
HRESULT WinBioEnrollBegin(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                          WINBIO_UNIT_ID UnitId);
HRESULT WinBioEnrollSelect(WINBIO_SESSION_HANDLE SessionHandle, ULONGLONG SelectorValue);
HRESULT WinBioEnrollCapture(WINBIO_SESSION_HANDLE SessionHandle,
                            WINBIO_REJECT_DETAIL* RejectDetail);
HRESULT WinBioEnrollCaptureWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                        PWINBIO_ENROLL_CAPTURE_CALLBACK EnrollCallback,
                                        PVOID EnrollCallbackContext);
HRESULT WinBioEnrollCommit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                           BOOLEAN* IsNewTemplate);
HRESULT WinBioEnrollDiscard(WINBIO_SESSION_HANDLE SessionHandle);
HRESULT WinBioEnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                              WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                              SIZE_T* SubFactorCount);
HRESULT WinBioRegisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_EVENT_TYPE EventMask,
                                   PWINBIO_EVENT_CALLBACK EventCallback,
                                   PVOID EventCallbackContext);
HRESULT WinBioUnregisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle);
HRESULT WinBioMonitorPresence(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);
HRESULT WinBioCaptureSample(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_BIR_PURPOSE Purpose,
                            WINBIO_BIR_DATA_FLAGS Flags, WINBIO_UNIT_ID* UnitId,
                            PWINBIO_BIR* Sample, SIZE_T* SampleSize,
                            WINBIO_REJECT_DETAIL* RejectDetail);
HRESULT WinBioCaptureSampleWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                        WINBIO_BIR_PURPOSE Purpose, WINBIO_BIR_DATA_FLAGS Flags,
                                        PWINBIO_CAPTURE_CALLBACK CaptureCallback,
                                        PVOID CaptureCallbackContext);
HRESULT WinBioDeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                             WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor);
HRESULT WinBioLockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);
HRESULT WinBioUnlockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);
HRESULT WinBioControlUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                          WINBIO_COMPONENT Component, ULONG ControlCode, UCHAR* SendBuffer,
                          SIZE_T SendBufferSize, UCHAR* ReceiveBuffer, SIZE_T ReceiveBufferSize,
                          SIZE_T* ReceiveDataSize, ULONG* OperationStatus);
HRESULT WinBioControlUnitPrivileged(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                    WINBIO_COMPONENT Component, ULONG ControlCode,
                                    UCHAR* SendBuffer, SIZE_T SendBufferSize, UCHAR* ReceiveBuffer,
                                    SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize,
                                    ULONG* OperationStatus);
HRESULT WinBioGetProperty(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_PROPERTY_TYPE PropertyType,
                          WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                          WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                          PVOID* PropertyBuffer, SIZE_T* PropertyBufferSize);
HRESULT WinBioSetProperty(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_PROPERTY_TYPE PropertyType,
                          WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                          WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                          PVOID PropertyBuffer, SIZE_T PropertyBufferSize);
HRESULT WinBioFree(PVOID Address);
HRESULT WinBioSetCredential(WINBIO_CREDENTIAL_TYPE Type, UCHAR* Credential, SIZE_T CredentialSize,
                            WINBIO_CREDENTIAL_FORMAT Format);
HRESULT WinBioRemoveCredential(WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type);
HRESULT WinBioRemoveAllCredentials();
HRESULT WinBioRemoveAllDomainCredentials();
HRESULT WinBioGetCredentialState(WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type,
                                 WINBIO_CREDENTIAL_STATE* CredentialState);
HRESULT WinBioLogonIdentifiedUser(WINBIO_SESSION_HANDLE SessionHandle);
HRESULT WinBioGetEnrolledFactors(WINBIO_IDENTITY* AccountOwner,
                                 WINBIO_BIOMETRIC_TYPE* EnrolledFactors);
void WinBioGetEnabledSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source);
void WinBioGetLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source);
void WinBioGetDomainLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source);
HRESULT WinBioAcquireFocus();
HRESULT WinBioReleaseFocus();

}  // extern "C"
