// The framework's 52 functions as the client module libwinbio.so exports them, for programs that
// call the framework directly (link with libwinbio.so). The records, constants and the list of
// the functions with their prototypes come from wynBiometrics_WinBio_Types.h; each declaration
// here is expanded from that list, so it has exactly the prototype of its TWinBio<Name> type.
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

// One declaration per entry of the list of the framework's functions, in the list's order.
extern "C" {
#define WYN_WINBIO_DECLARE(ReturnType, Name, Parameters) ReturnType Name Parameters;
WYN_WINBIO_FUNCTIONS(WYN_WINBIO_DECLARE)
#undef WYN_WINBIO_DECLARE
}  // extern "C"
