/*
 * Binds the Windows Biometric Framework at run time and puts typed methods in front of its
 * functions. LoadDLL loads the library named by SetDLLName, and LoadEntryPoints fills one function
 * pointer per listed export. Each wrapper then hands its pointer, the export's name and its
 * arguments to Invoke. WinBioDLL gives out one shared instance, created on first use with the name
 * held by WinBioDLLName, and a static finalizer drops it when the process ends. The name has to be
 * set before the library is loaded, because later loads return early.
 */
#include "wynBiometrics/wynBiometrics_WinBio.h"

#include <memory>

#include "wyn/platform.h"

namespace wyn {

namespace {

WINBIO_POOL_TYPE MapPoolType(WINBIO_POOL_TYPE pool) noexcept {
  // Anything but the private pool becomes the system pool, so an unset or unknown value does not
  // reach the framework.
  return pool == WINBIO_POOL_PRIVATE ? WINBIO_POOL_PRIVATE : WINBIO_POOL_SYSTEM;
}

WINBIO_UNIT_ID* UnitArrayPointer(const TWinBioUnitIdArray& units) noexcept {
  // The framework takes a non-const pointer but only reads the ids.
  return units.empty() ? nullptr : const_cast<WINBIO_UNIT_ID*>(units.data());
}

// A function-local static is built on first use, whatever the order of other static objects.
// Returning the pointer by reference lets WinBioDLL fill it and the finalizer reset it.
std::unique_ptr<TwynBiometrics_WinBio_DLL>& Instance() {
  static std::unique_ptr<TwynBiometrics_WinBio_DLL> instance;
  return instance;
}

// Releases the process-wide binding, and with it the library, when the process ends.
struct InstanceFinalizer {
  ~InstanceFinalizer() {
    // Destroying the instance releases the module through its destructor. Both this static and the
    // name must still be alive here, which the order of the statics in WinBioDLL ensures.
    Instance().reset();
    WinBioDLLName().clear();
  }
};

}  // namespace

// The reference is writable, so a program can choose another library. WinBioDLL reads the name
// only when it creates the instance; after that, SetDLLName on the instance is the way to change
// it.
std::u16string& WinBioDLLName() {
  static std::u16string name = u"winbio.dll";
  return name;
}

// The returned pointer is borrowed: the static unique_ptr keeps ownership, so callers must not
// delete it.
TwynBiometrics_WinBio_DLL* WinBioDLL() {
  // Constructed in this order, the finalizer is destroyed before the instance and the name.
  static std::u16string& name = WinBioDLLName();
  static std::unique_ptr<TwynBiometrics_WinBio_DLL>& instance = Instance();
  static InstanceFinalizer finalizer;
  if (!instance) {
    // Creating the object does not load the library; LoadDLL does that.
    instance = std::make_unique<TwynBiometrics_WinBio_DLL>();
    instance->SetDLLName(name);
  }
  return instance.get();
}

// The default serves instances made directly; WinBioDLL replaces it with the process-wide name.
TwynBiometrics_WinBio_DLL::TwynBiometrics_WinBio_DLL() : FDLLName(u"winbio.dll") {}

TwynBiometrics_WinBio_DLL::~TwynBiometrics_WinBio_DLL() {
  // Taking the handle out and leaving 0 is one atomic step. An instance that never loaded a
  // library finds 0 and releases nothing.
  const std::uintptr_t module = FDLL.exchange(0);
  if (module != 0) {
    platform::ReleaseModule(module);
  }
}

// Only stores the name. Once a library is loaded, LoadDLL returns before reading it, so a later
// call does not switch libraries.
void TwynBiometrics_WinBio_DLL::SetDLLName(std::u16string_view aDLLName) {
  FDLLName = aDLLName;
}

void TwynBiometrics_WinBio_DLL::LoadDLL() {
  // A nonzero FDLL means that the function pointers are filled in, not just that a module is open.
  // The acquire load pairs with the release store below, so a thread that sees the handle also
  // sees the pointers written before it.
  if (FDLL.load(std::memory_order_acquire) != 0) {
    return;
  }
  const platform::ModuleHandle module = platform::LoadModule(FDLLName);
  if (module == 0) {
    // FDLL is still 0 here, so a later call tries again, with a new name if one has been set
    // meanwhile.
    throw Exception(u"Error loading DLL - \"" + FDLLName + u"\"");
  }
  // LoadEntryPoints resolves against FModule, so this must come first. FDLL cannot serve for that,
  // as it is published only when the pointers are complete.
  FModule = module;
  LoadEntryPoints();
  // This must stay last: stored earlier, it would let another thread pass the check at the top and
  // use pointers not yet resolved.
  FDLL.store(module, std::memory_order_release);
}

// The export's name is a narrow string, like the literals the wrappers pass to Invoke, and is
// converted for the UTF-16 message, for example: Entry Point not found - "WinBioWait".
void TwynBiometrics_WinBio_DLL::RaiseEntryPointError(const char* name) {
  throw Exception(u"Entry Point not found - \"" + platform::FromUtf8(name) + u"\"");
}

void TwynBiometrics_WinBio_DLL::LoadEntryPoints() {
// Applied to each function in the WYN_WINBIO_FUNCTIONS list. For WinBioWait it assigns FWinBioWait
// from the symbol "WinBioWait", cast to TWinBioWait, so the member, its type and the export share
// one spelling. Return and Parameters are not used in this expansion. The result is stored without
// a test.
#define WYN_WINBIO_RESOLVE(Return, Name, Parameters) \
  F##Name = reinterpret_cast<T##Name>(platform::ModuleSymbol(FModule, #Name));
  WYN_WINBIO_FUNCTIONS(WYN_WINBIO_RESOLVE)
#undef WYN_WINBIO_RESOLVE
}

// On success the framework allocates the schema array and stores its address in BspSchemaArray.
// The caller gives the block back through Free, as with the two enumerations that follow.
HRESULT TwynBiometrics_WinBio_DLL::EnumServiceProviders(WINBIO_BIOMETRIC_TYPE Factor,
                                                        WINBIO_BSP_SCHEMA** BspSchemaArray,
                                                        SIZE_T* BspCount) {
  return Invoke(FWinBioEnumServiceProviders, "WinBioEnumServiceProviders", Factor, BspSchemaArray,
                BspCount);
}

HRESULT TwynBiometrics_WinBio_DLL::EnumBiometricUnits(WINBIO_BIOMETRIC_TYPE Factor,
                                                      WINBIO_UNIT_SCHEMA** UnitSchemaArray,
                                                      SIZE_T* UnitCount) {
  return Invoke(FWinBioEnumBiometricUnits, "WinBioEnumBiometricUnits", Factor, UnitSchemaArray,
                UnitCount);
}

HRESULT TwynBiometrics_WinBio_DLL::EnumDatabases(WINBIO_BIOMETRIC_TYPE Factor,
                                                 WINBIO_STORAGE_SCHEMA** StorageSchemaArray,
                                                 SIZE_T* StorageCount) {
  return Invoke(FWinBioEnumDatabases, "WinBioEnumDatabases", Factor, StorageSchemaArray,
                StorageCount);
}

// The handle obtained here serves the Async calls that take a FrameworkHandle, and CloseFramework
// ends it. NotificationMethod decides which arguments count: TargetWindow and MessageCode for
// window messages, CallbackRoutine and UserData for a callback.
HRESULT TwynBiometrics_WinBio_DLL::AsyncOpenFramework(
    WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod, HWND TargetWindow, UINT MessageCode,
    PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine, PVOID UserData, BOOL AsynchronousOpen,
    WINBIO_FRAMEWORK_HANDLE* FrameworkHandle) {
  return Invoke(FWinBioAsyncOpenFramework, "WinBioAsyncOpenFramework", NotificationMethod,
                TargetWindow, MessageCode, CallbackRoutine, UserData, AsynchronousOpen,
                FrameworkHandle);
}

// For framework handles only; a session handle goes to CloseSession.
HRESULT TwynBiometrics_WinBio_DLL::CloseFramework(WINBIO_FRAMEWORK_HANDLE FrameworkHandle) {
  return Invoke(FWinBioCloseFramework, "WinBioCloseFramework", FrameworkHandle);
}

// The providers do not come back through this call. They arrive by the notification method chosen
// when the handle was opened, so a success code only says that the request was accepted. The same
// holds for the two asynchronous enumerations below.
HRESULT TwynBiometrics_WinBio_DLL::AsyncEnumServiceProviders(
    WINBIO_FRAMEWORK_HANDLE FrameworkHandle, WINBIO_BIOMETRIC_TYPE Factor) {
  return Invoke(FWinBioAsyncEnumServiceProviders, "WinBioAsyncEnumServiceProviders",
                FrameworkHandle, Factor);
}

HRESULT TwynBiometrics_WinBio_DLL::AsyncEnumBiometricUnits(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                           WINBIO_BIOMETRIC_TYPE Factor) {
  return Invoke(FWinBioAsyncEnumBiometricUnits, "WinBioAsyncEnumBiometricUnits", FrameworkHandle,
                Factor);
}

HRESULT TwynBiometrics_WinBio_DLL::AsyncEnumDatabases(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                      WINBIO_BIOMETRIC_TYPE Factor) {
  return Invoke(FWinBioAsyncEnumDatabases, "WinBioAsyncEnumDatabases", FrameworkHandle, Factor);
}

// ChangeTypes is a mask of the changes to report; the notifications take the route fixed in
// AsyncOpenFramework.
HRESULT TwynBiometrics_WinBio_DLL::AsyncMonitorFrameworkChanges(
    WINBIO_FRAMEWORK_HANDLE FrameworkHandle, WINBIO_FRAMEWORK_CHANGE_TYPE ChangeTypes) {
  return Invoke(FWinBioAsyncMonitorFrameworkChanges, "WinBioAsyncMonitorFrameworkChanges",
                FrameworkHandle, ChangeTypes);
}

// UnitCount travels separately and is not compared with the size of UnitArray, so the caller must
// keep them in step: two ids need a count of 2, an empty array a count of 0.
HRESULT TwynBiometrics_WinBio_DLL::OpenSession(WINBIO_BIOMETRIC_TYPE Factor,
                                               WINBIO_POOL_TYPE PoolType,
                                               WINBIO_SESSION_FLAGS Flags,
                                               const TWinBioUnitIdArray& UnitArray,
                                               SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                                               WINBIO_SESSION_HANDLE* SessionHandle) {
  return Invoke(FWinBioOpenSession, "WinBioOpenSession", Factor, MapPoolType(PoolType), Flags,
                UnitArrayPointer(UnitArray), UnitCount, DatabaseId, SessionHandle);
}

// Follows the same pool mapping and unit array rules as OpenSession. The notification method holds
// for the whole session, so later operations on its handle report through it too.
HRESULT TwynBiometrics_WinBio_DLL::AsyncOpenSession(
    WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType, WINBIO_SESSION_FLAGS Flags,
    const TWinBioUnitIdArray& UnitArray, SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
    WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod, HWND TargetWindow, UINT MessageCode,
    PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine, PVOID UserData, BOOL AsynchronousOpen,
    WINBIO_SESSION_HANDLE* SessionHandle) {
  return Invoke(FWinBioAsyncOpenSession, "WinBioAsyncOpenSession", Factor, MapPoolType(PoolType),
                Flags, UnitArrayPointer(UnitArray), UnitCount, DatabaseId, NotificationMethod,
                TargetWindow, MessageCode, CallbackRoutine, UserData, AsynchronousOpen,
                SessionHandle);
}

// Closes handles from both OpenSession and AsyncOpenSession.
HRESULT TwynBiometrics_WinBio_DLL::CloseSession(WINBIO_SESSION_HANDLE SessionHandle) {
  return Invoke(FWinBioCloseSession, "WinBioCloseSession", SessionHandle);
}

// Identity is an input, the person claimed, and Match receives the answer. RejectDetail has
// meaning only when the result says that the capture was bad.
HRESULT TwynBiometrics_WinBio_DLL::Verify(WINBIO_SESSION_HANDLE SessionHandle,
                                          WINBIO_IDENTITY* Identity,
                                          WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                          WINBIO_UNIT_ID* UnitId, BOOLEAN* Match,
                                          WINBIO_REJECT_DETAIL* RejectDetail) {
  return Invoke(FWinBioVerify, "WinBioVerify", SessionHandle, Identity, SubFactor, UnitId, Match,
                RejectDetail);
}

// Returns without waiting for the finger. Whatever VerifyCallbackContext points to must live until
// the callback has run; Wait can be used to block until then.
HRESULT TwynBiometrics_WinBio_DLL::VerifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                      WINBIO_IDENTITY* Identity,
                                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                      PWINBIO_VERIFY_CALLBACK VerifyCallback,
                                                      PVOID VerifyCallbackContext) {
  return Invoke(FWinBioVerifyWithCallback, "WinBioVerifyWithCallback", SessionHandle, Identity,
                SubFactor, VerifyCallback, VerifyCallbackContext);
}

// Unlike in Verify, Identity and SubFactor are outputs: the framework searches for the person
// instead of checking a claim.
HRESULT TwynBiometrics_WinBio_DLL::Identify(WINBIO_SESSION_HANDLE SessionHandle,
                                            WINBIO_UNIT_ID* UnitId, WINBIO_IDENTITY* Identity,
                                            WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                            WINBIO_REJECT_DETAIL* RejectDetail) {
  return Invoke(FWinBioIdentify, "WinBioIdentify", SessionHandle, UnitId, Identity, SubFactor,
                RejectDetail);
}

HRESULT TwynBiometrics_WinBio_DLL::IdentifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                        PWINBIO_IDENTIFY_CALLBACK IdentifyCallback,
                                                        PVOID IdentifyCallbackContext) {
  return Invoke(FWinBioIdentifyWithCallback, "WinBioIdentifyWithCallback", SessionHandle,
                IdentifyCallback, IdentifyCallbackContext);
}

// Blocks until the session's pending operation has finished. Calling it from within that
// operation's callback would wait for itself.
HRESULT TwynBiometrics_WinBio_DLL::Wait(WINBIO_SESSION_HANDLE SessionHandle) {
  return Invoke(FWinBioWait, "WinBioWait", SessionHandle);
}

// A cancelled operation still completes, with a cancellation code, so its callback and context
// must remain usable after this call.
HRESULT TwynBiometrics_WinBio_DLL::Cancel(WINBIO_SESSION_HANDLE SessionHandle) {
  return Invoke(FWinBioCancel, "WinBioCancel", SessionHandle);
}

// Waits for a touch and reports the unit touched, which can then be given to calls that need a
// unit id, such as EnrollBegin.
HRESULT TwynBiometrics_WinBio_DLL::LocateSensor(WINBIO_SESSION_HANDLE SessionHandle,
                                                WINBIO_UNIT_ID* UnitId) {
  return Invoke(FWinBioLocateSensor, "WinBioLocateSensor", SessionHandle, UnitId);
}

HRESULT TwynBiometrics_WinBio_DLL::LocateSensorWithCallback(
    WINBIO_SESSION_HANDLE SessionHandle, PWINBIO_LOCATE_SENSOR_CALLBACK LocateCallback,
    PVOID LocateCallbackContext) {
  return Invoke(FWinBioLocateSensorWithCallback, "WinBioLocateSensorWithCallback", SessionHandle,
                LocateCallback, LocateCallbackContext);
}

// Starts an enrollment on one unit. EnrollCapture follows, repeated while it returns
// WINBIO_I_MORE_DATA, and then EnrollCommit keeps the template or EnrollDiscard drops it.
HRESULT TwynBiometrics_WinBio_DLL::EnrollBegin(WINBIO_SESSION_HANDLE SessionHandle,
                                               WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                               WINBIO_UNIT_ID UnitId) {
  return Invoke(FWinBioEnrollBegin, "WinBioEnrollBegin", SessionHandle, SubFactor, UnitId);
}

HRESULT TwynBiometrics_WinBio_DLL::EnrollSelect(WINBIO_SESSION_HANDLE SessionHandle,
                                                ULONGLONG SelectorValue) {
  return Invoke(FWinBioEnrollSelect, "WinBioEnrollSelect", SessionHandle, SelectorValue);
}

// One call takes one sample. A bad capture, explained by RejectDetail, does not end the
// enrollment, so the caller can ask for another touch.
HRESULT TwynBiometrics_WinBio_DLL::EnrollCapture(WINBIO_SESSION_HANDLE SessionHandle,
                                                 WINBIO_REJECT_DETAIL* RejectDetail) {
  return Invoke(FWinBioEnrollCapture, "WinBioEnrollCapture", SessionHandle, RejectDetail);
}

// Despite the shorter name this is the enrollment capture, WinBioEnrollCaptureWithCallback;
// SampleWithCallback is the one for raw samples.
HRESULT TwynBiometrics_WinBio_DLL::CaptureWithCallback(
    WINBIO_SESSION_HANDLE SessionHandle, PWINBIO_ENROLL_CAPTURE_CALLBACK EnrollCallback,
    PVOID EnrollCallbackContext) {
  return Invoke(FWinBioEnrollCaptureWithCallback, "WinBioEnrollCaptureWithCallback", SessionHandle,
                EnrollCallback, EnrollCallbackContext);
}

// Both pointers are outputs: the identity the template was stored under, and whether it is new to
// the database.
HRESULT TwynBiometrics_WinBio_DLL::EnrollCommit(WINBIO_SESSION_HANDLE SessionHandle,
                                                WINBIO_IDENTITY* Identity, BOOLEAN* IsNewTemplate) {
  return Invoke(FWinBioEnrollCommit, "WinBioEnrollCommit", SessionHandle, Identity, IsNewTemplate);
}

// Abandons the enrollment begun on this session, so nothing collected since EnrollBegin is stored.
HRESULT TwynBiometrics_WinBio_DLL::EnrollDiscard(WINBIO_SESSION_HANDLE SessionHandle) {
  return Invoke(FWinBioEnrollDiscard, "WinBioEnrollDiscard", SessionHandle);
}

// Identity is an input here. The array of sub-factors is allocated by the framework and goes back
// through Free.
HRESULT TwynBiometrics_WinBio_DLL::EnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle,
                                                   WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                                   WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                                                   SIZE_T* SubFactorCount) {
  return Invoke(FWinBioEnumEnrollments, "WinBioEnumEnrollments", SessionHandle, UnitId, Identity,
                SubFactorArray, SubFactorCount);
}

// EventMask selects the events to deliver. EventCallbackContext must stay valid until
// UnregisterEventMonitor has ended the monitoring.
HRESULT TwynBiometrics_WinBio_DLL::RegisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle,
                                                        WINBIO_EVENT_TYPE EventMask,
                                                        PWINBIO_EVENT_CALLBACK EventCallback,
                                                        PVOID EventCallbackContext) {
  return Invoke(FWinBioRegisterEventMonitor, "WinBioRegisterEventMonitor", SessionHandle, EventMask,
                EventCallback, EventCallbackContext);
}

HRESULT TwynBiometrics_WinBio_DLL::UnregisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle) {
  return Invoke(FWinBioUnregisterEventMonitor, "WinBioUnregisterEventMonitor", SessionHandle);
}

HRESULT TwynBiometrics_WinBio_DLL::MonitorPresence(WINBIO_SESSION_HANDLE SessionHandle,
                                                   WINBIO_UNIT_ID UnitId) {
  return Invoke(FWinBioMonitorPresence, "WinBioMonitorPresence", SessionHandle, UnitId);
}

// Needs a session opened for raw access. Sample receives a block allocated by the framework, which
// the caller returns through Free.
HRESULT TwynBiometrics_WinBio_DLL::CaptureSample(WINBIO_SESSION_HANDLE SessionHandle,
                                                 WINBIO_BIR_PURPOSE Purpose,
                                                 WINBIO_BIR_DATA_FLAGS Flags,
                                                 WINBIO_UNIT_ID* UnitId, PWINBIO_BIR* Sample,
                                                 SIZE_T* SampleSize,
                                                 WINBIO_REJECT_DETAIL* RejectDetail) {
  return Invoke(FWinBioCaptureSample, "WinBioCaptureSample", SessionHandle, Purpose, Flags, UnitId,
                Sample, SampleSize, RejectDetail);
}

// Calls WinBioCaptureSampleWithCallback. The sample is handed to the callback, which has to
// release it through Free.
HRESULT TwynBiometrics_WinBio_DLL::SampleWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                      WINBIO_BIR_PURPOSE Purpose,
                                                      WINBIO_BIR_DATA_FLAGS Flags,
                                                      PWINBIO_CAPTURE_CALLBACK CaptureCallback,
                                                      PVOID CaptureCallbackContext) {
  return Invoke(FWinBioCaptureSampleWithCallback, "WinBioCaptureSampleWithCallback", SessionHandle,
                Purpose, Flags, CaptureCallback, CaptureCallbackContext);
}

// With WINBIO_SUBTYPE_ANY as SubFactor, every template of that identity on the unit is removed,
// not just one finger.
HRESULT TwynBiometrics_WinBio_DLL::DeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle,
                                                  WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                                  WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
  return Invoke(FWinBioDeleteTemplate, "WinBioDeleteTemplate", SessionHandle, UnitId, Identity,
                SubFactor);
}

// Reserves the unit for this session, so each successful call needs a matching UnlockUnit.
HRESULT TwynBiometrics_WinBio_DLL::LockUnit(WINBIO_SESSION_HANDLE SessionHandle,
                                            WINBIO_UNIT_ID UnitId) {
  return Invoke(FWinBioLockUnit, "WinBioLockUnit", SessionHandle, UnitId);
}

HRESULT TwynBiometrics_WinBio_DLL::UnlockUnit(WINBIO_SESSION_HANDLE SessionHandle,
                                              WINBIO_UNIT_ID UnitId) {
  return Invoke(FWinBioUnlockUnit, "WinBioUnlockUnit", SessionHandle, UnitId);
}

// There are two results to check: the returned HRESULT covers the call itself, OperationStatus the
// outcome of the control operation. ReceiveBufferSize is the room offered, ReceiveDataSize the
// number of bytes actually written.
HRESULT TwynBiometrics_WinBio_DLL::ControlUnit(WINBIO_SESSION_HANDLE SessionHandle,
                                               WINBIO_UNIT_ID UnitId, WINBIO_COMPONENT Component,
                                               ULONG ControlCode, UCHAR* SendBuffer,
                                               SIZE_T SendBufferSize, UCHAR* ReceiveBuffer,
                                               SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize,
                                               ULONG* OperationStatus) {
  return Invoke(FWinBioControlUnit, "WinBioControlUnit", SessionHandle, UnitId, Component,
                ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer, ReceiveBufferSize,
                ReceiveDataSize, OperationStatus);
}

// Takes the same arguments as ControlUnit but calls the export for operations that need elevated
// rights.
HRESULT TwynBiometrics_WinBio_DLL::ControlUnitPrivileged(
    WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId, WINBIO_COMPONENT Component,
    ULONG ControlCode, UCHAR* SendBuffer, SIZE_T SendBufferSize, UCHAR* ReceiveBuffer,
    SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize, ULONG* OperationStatus) {
  return Invoke(FWinBioControlUnitPrivileged, "WinBioControlUnitPrivileged", SessionHandle, UnitId,
                Component, ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer,
                ReceiveBufferSize, ReceiveDataSize, OperationStatus);
}

// PropertyBuffer is a pointer to a pointer because the framework allocates the value; the caller
// releases it through Free.
HRESULT TwynBiometrics_WinBio_DLL::GetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                               WINBIO_PROPERTY_TYPE PropertyType,
                                               WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                               WINBIO_IDENTITY* Identity,
                                               WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                               PVOID* PropertyBuffer, SIZE_T* PropertyBufferSize) {
  return Invoke(FWinBioGetProperty, "WinBioGetProperty", SessionHandle, PropertyType, PropertyId,
                UnitId, Identity, SubFactor, PropertyBuffer, PropertyBufferSize);
}

// Here the buffer belongs to the caller, who supplies its size as well; it must not be passed to
// Free.
HRESULT TwynBiometrics_WinBio_DLL::SetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                               WINBIO_PROPERTY_TYPE PropertyType,
                                               WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                               WINBIO_IDENTITY* Identity,
                                               WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                               PVOID PropertyBuffer, SIZE_T PropertyBufferSize) {
  return Invoke(FWinBioSetProperty, "WinBioSetProperty", SessionHandle, PropertyType, PropertyId,
                UnitId, Identity, SubFactor, PropertyBuffer, PropertyBufferSize);
}

// The release for memory the framework allocated, such as enumeration arrays, samples and property
// values. Such blocks must not go to delete or the C runtime's free.
HRESULT TwynBiometrics_WinBio_DLL::Free(PVOID Address) {
  return Invoke(FWinBioFree, "WinBioFree", Address);
}

HRESULT TwynBiometrics_WinBio_DLL::SetCredential(WINBIO_CREDENTIAL_TYPE Type, UCHAR* Credential,
                                                 SIZE_T CredentialSize,
                                                 WINBIO_CREDENTIAL_FORMAT Format) {
  return Invoke(FWinBioSetCredential, "WinBioSetCredential", Type, Credential, CredentialSize,
                Format);
}

// Identity is passed by value, as the framework declares it, unlike the pointers in the session
// calls. No session is needed.
HRESULT TwynBiometrics_WinBio_DLL::RemoveCredential(WINBIO_IDENTITY Identity,
                                                    WINBIO_CREDENTIAL_TYPE Type) {
  return Invoke(FWinBioRemoveCredential, "WinBioRemoveCredential", Identity, Type);
}

HRESULT TwynBiometrics_WinBio_DLL::RemoveAllCredentials() {
  return Invoke(FWinBioRemoveAllCredentials, "WinBioRemoveAllCredentials");
}

HRESULT TwynBiometrics_WinBio_DLL::RemoveAllDomainCredentials() {
  return Invoke(FWinBioRemoveAllDomainCredentials, "WinBioRemoveAllDomainCredentials");
}

HRESULT TwynBiometrics_WinBio_DLL::GetCredentialState(WINBIO_IDENTITY Identity,
                                                      WINBIO_CREDENTIAL_TYPE Type,
                                                      WINBIO_CREDENTIAL_STATE* CredentialState) {
  return Invoke(FWinBioGetCredentialState, "WinBioGetCredentialState", Identity, Type,
                CredentialState);
}

// Acts on the person this session has identified, so a successful Identify on the same handle must
// come first.
HRESULT TwynBiometrics_WinBio_DLL::LogonIdentifiedUser(WINBIO_SESSION_HANDLE SessionHandle) {
  return Invoke(FWinBioLogonIdentifiedUser, "WinBioLogonIdentifiedUser", SessionHandle);
}

// Calls WinBioGetEnrolledFactors. Inside the body, EnrolledFactors means the output parameter,
// which hides the method of the same name.
HRESULT TwynBiometrics_WinBio_DLL::EnrolledFactors(WINBIO_IDENTITY* AccountOwner,
                                                   WINBIO_BIOMETRIC_TYPE* EnrolledFactors) {
  return Invoke(FWinBioGetEnrolledFactors, "WinBioGetEnrolledFactors", AccountOwner,
                EnrolledFactors);
}

// The framework function has no HRESULT, so there is no status to return: the answer is in Value,
// and Source tells where the setting comes from. The two setting methods below work alike.
void TwynBiometrics_WinBio_DLL::GetEnabledSetting(BOOLEAN* Value,
                                                  WINBIO_SETTING_SOURCE_TYPE* Source) {
  Invoke(FWinBioGetEnabledSetting, "WinBioGetEnabledSetting", Value, Source);
}

void TwynBiometrics_WinBio_DLL::GetLogonSetting(BOOLEAN* Value,
                                                WINBIO_SETTING_SOURCE_TYPE* Source) {
  Invoke(FWinBioGetLogonSetting, "WinBioGetLogonSetting", Value, Source);
}

// Calls WinBioGetDomainLogonSetting, although the method's own name has no "Get".
void TwynBiometrics_WinBio_DLL::DomainLogonSetting(BOOLEAN* Value,
                                                   WINBIO_SETTING_SOURCE_TYPE* Source) {
  Invoke(FWinBioGetDomainLogonSetting, "WinBioGetDomainLogonSetting", Value, Source);
}

// Focus belongs to the calling process, not to a session, hence no handle; ReleaseFocus gives it
// back.
HRESULT TwynBiometrics_WinBio_DLL::AcquireFocus() {
  return Invoke(FWinBioAcquireFocus, "WinBioAcquireFocus");
}

HRESULT TwynBiometrics_WinBio_DLL::ReleaseFocus() {
  return Invoke(FWinBioReleaseFocus, "WinBioReleaseFocus");
}

}  // namespace wyn
