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
// credential types, formats and states (the components of WinBioControlUnit are the library's).
inline constexpr WINBIO_EVENT_TYPE WINBIO_EVENT_FP_UNCLAIMED = 0x00000001;
inline constexpr WINBIO_EVENT_TYPE WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY = 0x00000002;
inline constexpr WINBIO_EVENT_TYPE WINBIO_EVENT_ERROR = 0xFFFFFFFF;
inline constexpr WINBIO_FRAMEWORK_CHANGE_TYPE WINBIO_FRAMEWORK_CHANGE_UNIT = 0x00000001;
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
// And of every unit that gives images:
//  - WinBioControlUnit, WBIO_CONTROL_LAST_ENROLL_SAMPLE: receives the image of the last capture
//    of the caller's own enrollment on the unit, as a raw sample laid out as WinBioCaptureSample
//    gives it (WINBIO_BIR, header, one ANSI 381 view of 8-bit pixels, purpose
//    WINBIO_PURPOSE_ENROLL). WINBIO_E_NO_CAPTURE_DATA when the session enrolls nothing on the unit,
//    its last capture gave no image, or none was taken yet; another session's enrollment is never
//    shown. The image is dropped when the enrollment ends. A receive buffer smaller than the sample
//    is E_INVALIDARG; one of WBIO_ENROLL_SAMPLE_MAX_SIZE bytes always suffices (the largest image
//    the service takes is 1024 x 1024 pixels).
inline constexpr ULONG WBIO_CONTROL_QUEUED_TOUCHES = 0x00000001;
inline constexpr ULONG WBIO_CONTROL_DISCARD_TOUCHES = 0x00000002;
inline constexpr ULONG WBIO_CONTROL_LAST_ENROLL_SAMPLE = 0x00000003;
inline constexpr SIZE_T WBIO_ENROLL_SAMPLE_MAX_SIZE = 1024 * 1024 + 4096;

// One declaration per entry of the list of the framework's functions, in the list's order.
extern "C" {
#define WYN_WINBIO_DECLARE(ReturnType, Name, Parameters) ReturnType Name Parameters;
WYN_WINBIO_FUNCTIONS(WYN_WINBIO_DECLARE)
#undef WYN_WINBIO_DECLARE
}  // extern "C"
