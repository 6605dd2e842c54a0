// The framework's 52 functions, exported under their own names with the framework's prototypes.
// Each records its call, takes its scripted response and writes it out (see fake_winbio.h).
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "fake_internal.h"

using namespace wynfake;
using namespace wynfake::detail;

namespace {

template <class T>
void Put(T* out, const T& value) {
  if (out != nullptr) {
    *out = value;
  }
}

// The capture report, written whatever the result.
void PutReport(const FakeResponse& response, WINBIO_UNIT_ID* unitId,
               WINBIO_REJECT_DETAIL* rejectDetail, BOOLEAN* match = nullptr) {
  Put(unitId, response.unitId);
  Put(rejectDetail, response.rejectDetail);
  Put(match, response.match);
}

template <class T>
T* Hand(const std::vector<T>& values, const char* origin) {
  return static_cast<T*>(Allocate(values.data(), values.size() * sizeof(T), origin));
}

template <class T>
void HandOut(T** out, const std::vector<T>& values, const char* origin) {
  if (out != nullptr) {
    *out = Hand(values, origin);
  }
}

SIZE_T ReportedSampleSize(const FakeResponse& response) {
  return response.sampleSize.value_or(response.sample.size());
}

std::optional<WINBIO_IDENTITY> CopyOf(const WINBIO_IDENTITY* identity) {
  if (identity == nullptr) {
    return std::nullopt;
  }
  return *identity;
}

void CopyBytes(FakeCall& call, const void* bytes, SIZE_T size) {
  if (bytes != nullptr) {
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    call.bytes.assign(first, first + size);
  }
}

void CopySessionRequest(FakeCall& call, const WINBIO_UNIT_ID* unitArray, SIZE_T unitCount,
                        const WINBIO_GUID* databaseId) {
  if (unitArray != nullptr) {
    call.unitIds.assign(unitArray, unitArray + unitCount);
  }
  // 1, 2 and 3 name the default, bootstrap and on-chip databases; they point at nothing.
  if (reinterpret_cast<std::uintptr_t>(databaseId) > 3) {
    call.databaseId = *databaseId;
  }
}

template <class Routine>
FakeCall WithCallback(FakeCall call, Routine routine, PVOID userData) {
  call.callback = Word(routine);
  call.userData = userData;
  return call;
}

FakeCall WithIdentity(FakeCall call, const WINBIO_IDENTITY* identity) {
  call.identity = CopyOf(identity);
  return call;
}

WINBIO_ASYNC_RESULT BlankResult() {
  WINBIO_ASYNC_RESULT result;
  std::memset(&result, 0, sizeof result);
  return result;
}

// Queues the completion of an asynchronous call that succeeded, and returns the call's result.
template <class Fill>
HRESULT Finish(const Invocation& invocation, Target target, WINBIO_OPERATION_TYPE operation,
               Fill fill) {
  const FakeResponse& response = invocation.response;
  if (Succeeded(response.result)) {
    WINBIO_ASYNC_RESULT result = BlankResult();
    result.ApiStatus = response.asyncStatus;
    result.UnitId = response.unitId;
    fill(result);
    Complete(target, operation, result, invocation.function);
  }
  return response.result;
}

void NoParameters(WINBIO_ASYNC_RESULT&) {}

HRESULT SessionCall(FakeCall call, WINBIO_SESSION_HANDLE session, WINBIO_OPERATION_TYPE operation) {
  const Invocation invocation = Enter(std::move(call), Session(session));
  if (invocation.async) {
    return Finish(invocation, Session(session), operation, NoParameters);
  }
  return invocation.response.result;
}

HRESULT SessionUnitCall(FakeCall call, WINBIO_SESSION_HANDLE session, WINBIO_UNIT_ID unitId,
                        WINBIO_OPERATION_TYPE operation) {
  const Invocation invocation = Enter(std::move(call), Session(session));
  if (invocation.async) {
    return Finish(invocation, Session(session), operation,
                  [&](WINBIO_ASYNC_RESULT& result) { result.UnitId = unitId; });
  }
  return invocation.response.result;
}

HRESULT PlainCall(FakeCall call) {
  return Enter(std::move(call)).response.result;
}

template <class T>
HRESULT AsyncEnumeration(FakeCall call, WINBIO_FRAMEWORK_HANDLE framework,
                         WINBIO_OPERATION_TYPE operation,
                         const std::vector<T> FakeResponse::*values,
                         SIZE_T& (*count)(WINBIO_ASYNC_RESULT&),
                         T*& (*array)(WINBIO_ASYNC_RESULT&)) {
  const Invocation invocation = Enter(std::move(call), Framework(framework));
  if (!invocation.async) {
    return invocation.response.result;
  }
  return Finish(invocation, Framework(framework), operation, [&](WINBIO_ASYNC_RESULT& result) {
    const std::vector<T>& list = invocation.response.*values;
    count(result) = list.size();
    array(result) = Hand(list, invocation.function);
  });
}

HRESULT ControlUnitCall(FakeCall call, WINBIO_SESSION_HANDLE session, WINBIO_UNIT_ID unitId,
                        WINBIO_COMPONENT component, ULONG controlCode, UCHAR* receiveBuffer,
                        SIZE_T receiveBufferSize, SIZE_T* receiveDataSize, ULONG* operationStatus,
                        WINBIO_OPERATION_TYPE operation) {
  const Invocation invocation = Enter(std::move(call), Session(session));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(session), operation, [&](WINBIO_ASYNC_RESULT& result) {
      result.UnitId = unitId;
      result.Parameters.ControlUnit.Component = component;
      result.Parameters.ControlUnit.ControlCode = controlCode;
      result.Parameters.ControlUnit.OperationStatus = response.operationStatus;
    });
  }
  if (Succeeded(response.result)) {
    // As the service's module: data that does not fit is refused whole, never cut short.
    if (response.receiveData.size() > receiveBufferSize) {
      Put(receiveDataSize, SIZE_T{0});
      return E_NOT_SUFFICIENT_BUFFER;
    }
    SIZE_T copied = 0;
    if (receiveBuffer != nullptr) {
      copied = response.receiveData.size();
      std::copy_n(response.receiveData.begin(), copied, receiveBuffer);
    }
    Put(receiveDataSize, copied);
    Put(operationStatus, response.operationStatus);
  }
  return response.result;
}

void SettingCall(FakeCall call, BOOLEAN* value, WINBIO_SETTING_SOURCE_TYPE* source) {
  const Invocation invocation = Enter(std::move(call));
  Put(value, invocation.response.settingValue);
  Put(source, invocation.response.settingSource);
}

}  // namespace

extern "C" {

// Every function of the list, declared with its prototype: a definition below that differs from it
// does not compile. The build without WinBioAcquireFocus declares it and defines nothing.
#define WYNFAKE_DECLARE(Return, Name, Parameters) WYNFAKE_EXPORT Return Name Parameters;
WYN_WINBIO_FUNCTIONS(WYNFAKE_DECLARE)
#undef WYNFAKE_DECLARE

WYNFAKE_EXPORT HRESULT WinBioEnumServiceProviders(WINBIO_BIOMETRIC_TYPE Factor,
                                                  WINBIO_BSP_SCHEMA** BspSchemaArray,
                                                  SIZE_T* BspCount) {
  const Invocation invocation = Enter(NewCall(__func__, Factor, BspSchemaArray, BspCount));
  const FakeResponse& response = invocation.response;
  if (Succeeded(response.result)) {
    HandOut(BspSchemaArray, response.providers, __func__);
    Put(BspCount, response.providers.size());
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE Factor,
                                                WINBIO_UNIT_SCHEMA** UnitSchemaArray,
                                                SIZE_T* UnitCount) {
  const Invocation invocation = Enter(NewCall(__func__, Factor, UnitSchemaArray, UnitCount));
  const FakeResponse& response = invocation.response;
  if (Succeeded(response.result)) {
    HandOut(UnitSchemaArray, response.units, __func__);
    Put(UnitCount, response.units.size());
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioEnumDatabases(WINBIO_BIOMETRIC_TYPE Factor,
                                           WINBIO_STORAGE_SCHEMA** StorageSchemaArray,
                                           SIZE_T* StorageCount) {
  const Invocation invocation = Enter(NewCall(__func__, Factor, StorageSchemaArray, StorageCount));
  const FakeResponse& response = invocation.response;
  if (Succeeded(response.result)) {
    HandOut(StorageSchemaArray, response.databases, __func__);
    Put(StorageCount, response.databases.size());
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioAsyncOpenFramework(WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod,
                                                HWND TargetWindow, UINT MessageCode,
                                                PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine,
                                                PVOID UserData, BOOL AsynchronousOpen,
                                                WINBIO_FRAMEWORK_HANDLE* FrameworkHandle) {
  const Invocation invocation =
      Enter(WithCallback(NewCall(__func__, NotificationMethod, TargetWindow, MessageCode,
                                 CallbackRoutine, UserData, AsynchronousOpen, FrameworkHandle),
                         CallbackRoutine, UserData));
  const FakeResponse& response = invocation.response;
  if (!Succeeded(response.result)) {
    return response.result;
  }
  const WINBIO_FRAMEWORK_HANDLE handle =
      response.frameworkHandle != 0 ? response.frameworkHandle : NextFrameworkHandle();
  Put(FrameworkHandle, handle);
  if (CallbackRoutine != nullptr) {
    OpenChannel(Framework(handle), CallbackRoutine, UserData);
    return Finish(invocation, Framework(handle), WINBIO_OPERATION_OPEN_FRAMEWORK, NoParameters);
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioCloseFramework(WINBIO_FRAMEWORK_HANDLE FrameworkHandle) {
  const Invocation invocation =
      Enter(NewCall(__func__, FrameworkHandle), Framework(FrameworkHandle));
  if (invocation.async) {
    return Finish(invocation, Framework(FrameworkHandle), WINBIO_OPERATION_CLOSE_FRAMEWORK,
                  NoParameters);
  }
  return invocation.response.result;
}

WYNFAKE_EXPORT HRESULT WinBioAsyncEnumServiceProviders(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                       WINBIO_BIOMETRIC_TYPE Factor) {
  return AsyncEnumeration<WINBIO_BSP_SCHEMA>(
      NewCall(__func__, FrameworkHandle, Factor), FrameworkHandle,
      WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS, &FakeResponse::providers,
      [](WINBIO_ASYNC_RESULT& r) -> SIZE_T& { return r.Parameters.EnumServiceProviders.BspCount; },
      [](WINBIO_ASYNC_RESULT& r) -> WINBIO_BSP_SCHEMA*& {
        return r.Parameters.EnumServiceProviders.BspSchemaArray;
      });
}

WYNFAKE_EXPORT HRESULT WinBioAsyncEnumBiometricUnits(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                     WINBIO_BIOMETRIC_TYPE Factor) {
  return AsyncEnumeration<WINBIO_UNIT_SCHEMA>(
      NewCall(__func__, FrameworkHandle, Factor), FrameworkHandle,
      WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS, &FakeResponse::units,
      [](WINBIO_ASYNC_RESULT& r) -> SIZE_T& { return r.Parameters.EnumBiometricUnits.UnitCount; },
      [](WINBIO_ASYNC_RESULT& r) -> WINBIO_UNIT_SCHEMA*& {
        return r.Parameters.EnumBiometricUnits.UnitSchemaArray;
      });
}

WYNFAKE_EXPORT HRESULT WinBioAsyncEnumDatabases(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                WINBIO_BIOMETRIC_TYPE Factor) {
  return AsyncEnumeration<WINBIO_STORAGE_SCHEMA>(
      NewCall(__func__, FrameworkHandle, Factor), FrameworkHandle, WINBIO_OPERATION_ENUM_DATABASES,
      &FakeResponse::databases,
      [](WINBIO_ASYNC_RESULT& r) -> SIZE_T& { return r.Parameters.EnumDatabases.StorageCount; },
      [](WINBIO_ASYNC_RESULT& r) -> WINBIO_STORAGE_SCHEMA*& {
        return r.Parameters.EnumDatabases.StorageSchemaArray;
      });
}

WYNFAKE_EXPORT HRESULT WinBioAsyncMonitorFrameworkChanges(
    WINBIO_FRAMEWORK_HANDLE FrameworkHandle, WINBIO_FRAMEWORK_CHANGE_TYPE ChangeTypes) {
  return PlainCall(NewCall(__func__, FrameworkHandle, ChangeTypes));
}

WYNFAKE_EXPORT HRESULT WinBioOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                                         WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray,
                                         SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                                         WINBIO_SESSION_HANDLE* SessionHandle) {
  FakeCall call =
      NewCall(__func__, Factor, PoolType, Flags, UnitArray, UnitCount, DatabaseId, SessionHandle);
  CopySessionRequest(call, UnitArray, UnitCount, DatabaseId);
  const FakeResponse& response = Enter(std::move(call)).response;
  if (Succeeded(response.result)) {
    const WINBIO_SESSION_HANDLE handle =
        response.sessionHandle != 0 ? response.sessionHandle : NextSessionHandle();
    MarkSession(handle, true);
    Put(SessionHandle, handle);
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioAsyncOpenSession(
    WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType, WINBIO_SESSION_FLAGS Flags,
    WINBIO_UNIT_ID* UnitArray, SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
    WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod, HWND TargetWindow, UINT MessageCode,
    PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine, PVOID UserData, BOOL AsynchronousOpen,
    WINBIO_SESSION_HANDLE* SessionHandle) {
  FakeCall call = WithCallback(NewCall(__func__, Factor, PoolType, Flags, UnitArray, UnitCount,
                                       DatabaseId, NotificationMethod, TargetWindow, MessageCode,
                                       CallbackRoutine, UserData, AsynchronousOpen, SessionHandle),
                               CallbackRoutine, UserData);
  CopySessionRequest(call, UnitArray, UnitCount, DatabaseId);
  const Invocation invocation = Enter(std::move(call));
  const FakeResponse& response = invocation.response;
  if (!Succeeded(response.result)) {
    return response.result;
  }
  const WINBIO_SESSION_HANDLE handle =
      response.sessionHandle != 0 ? response.sessionHandle : NextSessionHandle();
  MarkSession(handle, true);
  Put(SessionHandle, handle);
  if (CallbackRoutine != nullptr) {
    OpenChannel(Session(handle), CallbackRoutine, UserData);
    return Finish(invocation, Session(handle), WINBIO_OPERATION_OPEN, NoParameters);
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioCloseSession(WINBIO_SESSION_HANDLE SessionHandle) {
  const Invocation invocation = Enter(NewCall(__func__, SessionHandle), Session(SessionHandle));
  if (!invocation.async) {
    if (Succeeded(invocation.response.result)) {
      MarkSession(SessionHandle, false);
    }
    return invocation.response.result;
  }
  const HRESULT result =
      Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_CLOSE, NoParameters);
  if (Succeeded(result)) {
    MarkSession(SessionHandle, false);
    // As the service's module: the close returns once its completion, the session's last, has
    // been delivered.
    WaitDelivered(QueuedCompletions());
  }
  return result;
}

WYNFAKE_EXPORT HRESULT WinBioVerify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                                    WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID* UnitId,
                                    BOOLEAN* Match, WINBIO_REJECT_DETAIL* RejectDetail) {
  const Invocation invocation = Enter(WithIdentity(NewCall(__func__, SessionHandle, Identity,
                                                           SubFactor, UnitId, Match, RejectDetail),
                                                   Identity),
                                      Session(SessionHandle));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_VERIFY,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.Parameters.Verify.Match = response.match;
                    result.Parameters.Verify.RejectDetail = response.rejectDetail;
                  });
  }
  PutReport(response, UnitId, RejectDetail, Match);
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioVerifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                WINBIO_IDENTITY* Identity,
                                                WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                PWINBIO_VERIFY_CALLBACK VerifyCallback,
                                                PVOID VerifyCallbackContext) {
  return PlainCall(WithIdentity(WithCallback(NewCall(__func__, SessionHandle, Identity, SubFactor,
                                                     VerifyCallback, VerifyCallbackContext),
                                             VerifyCallback, VerifyCallbackContext),
                                Identity));
}

WYNFAKE_EXPORT HRESULT WinBioIdentify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId,
                                      WINBIO_IDENTITY* Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                      WINBIO_REJECT_DETAIL* RejectDetail) {
  const Invocation invocation =
      Enter(NewCall(__func__, SessionHandle, UnitId, Identity, SubFactor, RejectDetail),
            Session(SessionHandle));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_IDENTIFY,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.Parameters.Identify.Identity = response.identity;
                    result.Parameters.Identify.SubFactor = response.subFactor;
                    result.Parameters.Identify.RejectDetail = response.rejectDetail;
                  });
  }
  PutReport(response, UnitId, RejectDetail);
  if (Succeeded(response.result)) {
    Put(Identity, response.identity);
    Put(SubFactor, response.subFactor);
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioIdentifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                  PWINBIO_IDENTIFY_CALLBACK IdentifyCallback,
                                                  PVOID IdentifyCallbackContext) {
  return PlainCall(
      WithCallback(NewCall(__func__, SessionHandle, IdentifyCallback, IdentifyCallbackContext),
                   IdentifyCallback, IdentifyCallbackContext));
}

WYNFAKE_EXPORT HRESULT WinBioWait(WINBIO_SESSION_HANDLE SessionHandle) {
  return PlainCall(NewCall(__func__, SessionHandle));
}

WYNFAKE_EXPORT HRESULT WinBioCancel(WINBIO_SESSION_HANDLE SessionHandle) {
  return PlainCall(NewCall(__func__, SessionHandle));
}

WYNFAKE_EXPORT HRESULT WinBioLocateSensor(WINBIO_SESSION_HANDLE SessionHandle,
                                          WINBIO_UNIT_ID* UnitId) {
  const Invocation invocation =
      Enter(NewCall(__func__, SessionHandle, UnitId), Session(SessionHandle));
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_LOCATE_SENSOR, NoParameters);
  }
  PutReport(invocation.response, UnitId, nullptr);
  return invocation.response.result;
}

WYNFAKE_EXPORT HRESULT WinBioLocateSensorWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                      PWINBIO_LOCATE_SENSOR_CALLBACK LocateCallback,
                                                      PVOID LocateCallbackContext) {
  return PlainCall(
      WithCallback(NewCall(__func__, SessionHandle, LocateCallback, LocateCallbackContext),
                   LocateCallback, LocateCallbackContext));
}

WYNFAKE_EXPORT HRESULT WinBioEnrollBegin(WINBIO_SESSION_HANDLE SessionHandle,
                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                         WINBIO_UNIT_ID UnitId) {
  const Invocation invocation =
      Enter(NewCall(__func__, SessionHandle, SubFactor, UnitId), Session(SessionHandle));
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_ENROLL_BEGIN,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.UnitId = UnitId;
                    result.Parameters.EnrollBegin.SubFactor = SubFactor;
                  });
  }
  return invocation.response.result;
}

WYNFAKE_EXPORT HRESULT WinBioEnrollSelect(WINBIO_SESSION_HANDLE SessionHandle,
                                          ULONGLONG SelectorValue) {
  const Invocation invocation =
      Enter(NewCall(__func__, SessionHandle, SelectorValue), Session(SessionHandle));
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_ENROLL_SELECT,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.Parameters.EnrollSelect.SelectorValue = SelectorValue;
                  });
  }
  return invocation.response.result;
}

WYNFAKE_EXPORT HRESULT WinBioEnrollCapture(WINBIO_SESSION_HANDLE SessionHandle,
                                           WINBIO_REJECT_DETAIL* RejectDetail) {
  const Invocation invocation =
      Enter(NewCall(__func__, SessionHandle, RejectDetail), Session(SessionHandle));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_ENROLL_CAPTURE,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.Parameters.EnrollCapture.RejectDetail = response.rejectDetail;
                  });
  }
  PutReport(response, nullptr, RejectDetail);
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioEnrollCaptureWithCallback(
    WINBIO_SESSION_HANDLE SessionHandle, PWINBIO_ENROLL_CAPTURE_CALLBACK EnrollCallback,
    PVOID EnrollCallbackContext) {
  return PlainCall(
      WithCallback(NewCall(__func__, SessionHandle, EnrollCallback, EnrollCallbackContext),
                   EnrollCallback, EnrollCallbackContext));
}

WYNFAKE_EXPORT HRESULT WinBioEnrollCommit(WINBIO_SESSION_HANDLE SessionHandle,
                                          WINBIO_IDENTITY* Identity, BOOLEAN* IsNewTemplate) {
  const Invocation invocation =
      Enter(NewCall(__func__, SessionHandle, Identity, IsNewTemplate), Session(SessionHandle));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_ENROLL_COMMIT,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.Parameters.EnrollCommit.Identity = response.identity;
                    result.Parameters.EnrollCommit.IsNewTemplate = response.isNewTemplate;
                  });
  }
  if (Succeeded(response.result)) {
    Put(Identity, response.identity);
    Put(IsNewTemplate, response.isNewTemplate);
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioEnrollDiscard(WINBIO_SESSION_HANDLE SessionHandle) {
  return SessionCall(NewCall(__func__, SessionHandle), SessionHandle,
                     WINBIO_OPERATION_ENROLL_DISCARD);
}

WYNFAKE_EXPORT HRESULT WinBioEnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle,
                                             WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                             WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                                             SIZE_T* SubFactorCount) {
  const Invocation invocation =
      Enter(WithIdentity(
                NewCall(__func__, SessionHandle, UnitId, Identity, SubFactorArray, SubFactorCount),
                Identity),
            Session(SessionHandle));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_ENUM_ENROLLMENTS,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.UnitId = UnitId;
                    if (Identity != nullptr) {
                      result.Parameters.EnumEnrollments.Identity = *Identity;
                    }
                    result.Parameters.EnumEnrollments.SubFactorCount = response.subFactors.size();
                    result.Parameters.EnumEnrollments.SubFactorArray =
                        Hand(response.subFactors, invocation.function);
                  });
  }
  if (Succeeded(response.result)) {
    HandOut(SubFactorArray, response.subFactors, __func__);
    Put(SubFactorCount, response.subFactors.size());
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioRegisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle,
                                                  WINBIO_EVENT_TYPE EventMask,
                                                  PWINBIO_EVENT_CALLBACK EventCallback,
                                                  PVOID EventCallbackContext) {
  return PlainCall(
      WithCallback(NewCall(__func__, SessionHandle, EventMask, EventCallback, EventCallbackContext),
                   EventCallback, EventCallbackContext));
}

WYNFAKE_EXPORT HRESULT WinBioUnregisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle) {
  return PlainCall(NewCall(__func__, SessionHandle));
}

WYNFAKE_EXPORT HRESULT WinBioMonitorPresence(WINBIO_SESSION_HANDLE SessionHandle,
                                             WINBIO_UNIT_ID UnitId) {
  return SessionUnitCall(NewCall(__func__, SessionHandle, UnitId), SessionHandle, UnitId,
                         WINBIO_OPERATION_MONITOR_PRESENCE);
}

WYNFAKE_EXPORT HRESULT WinBioCaptureSample(WINBIO_SESSION_HANDLE SessionHandle,
                                           WINBIO_BIR_PURPOSE Purpose, WINBIO_BIR_DATA_FLAGS Flags,
                                           WINBIO_UNIT_ID* UnitId, PWINBIO_BIR* Sample,
                                           SIZE_T* SampleSize, WINBIO_REJECT_DETAIL* RejectDetail) {
  const Invocation invocation = Enter(
      NewCall(__func__, SessionHandle, Purpose, Flags, UnitId, Sample, SampleSize, RejectDetail),
      Session(SessionHandle));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_CAPTURE_SAMPLE,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.Parameters.CaptureSample.Sample = static_cast<WINBIO_BIR*>(Allocate(
                        response.sample.data(), response.sample.size(), invocation.function));
                    result.Parameters.CaptureSample.SampleSize = ReportedSampleSize(response);
                    result.Parameters.CaptureSample.RejectDetail = response.rejectDetail;
                  });
  }
  PutReport(response, UnitId, RejectDetail);
  if (Succeeded(response.result)) {
    if (Sample != nullptr) {
      *Sample = static_cast<WINBIO_BIR*>(
          Allocate(response.sample.data(), response.sample.size(), __func__));
    }
    Put(SampleSize, ReportedSampleSize(response));
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioCaptureSampleWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                       WINBIO_BIR_PURPOSE Purpose,
                                                       WINBIO_BIR_DATA_FLAGS Flags,
                                                       PWINBIO_CAPTURE_CALLBACK CaptureCallback,
                                                       PVOID CaptureCallbackContext) {
  return PlainCall(WithCallback(
      NewCall(__func__, SessionHandle, Purpose, Flags, CaptureCallback, CaptureCallbackContext),
      CaptureCallback, CaptureCallbackContext));
}

WYNFAKE_EXPORT HRESULT WinBioDeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle,
                                            WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                            WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
  const Invocation invocation =
      Enter(WithIdentity(NewCall(__func__, SessionHandle, UnitId, Identity, SubFactor), Identity),
            Session(SessionHandle));
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_DELETE_TEMPLATE,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    result.UnitId = UnitId;
                    if (Identity != nullptr) {
                      result.Parameters.DeleteTemplate.Identity = *Identity;
                    }
                    result.Parameters.DeleteTemplate.SubFactor = SubFactor;
                  });
  }
  return invocation.response.result;
}

WYNFAKE_EXPORT HRESULT WinBioLockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId) {
  return SessionUnitCall(NewCall(__func__, SessionHandle, UnitId), SessionHandle, UnitId,
                         WINBIO_OPERATION_LOCK_UNIT);
}

WYNFAKE_EXPORT HRESULT WinBioUnlockUnit(WINBIO_SESSION_HANDLE SessionHandle,
                                        WINBIO_UNIT_ID UnitId) {
  return SessionUnitCall(NewCall(__func__, SessionHandle, UnitId), SessionHandle, UnitId,
                         WINBIO_OPERATION_UNLOCK_UNIT);
}

WYNFAKE_EXPORT HRESULT WinBioControlUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                         WINBIO_COMPONENT Component, ULONG ControlCode,
                                         UCHAR* SendBuffer, SIZE_T SendBufferSize,
                                         UCHAR* ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                         SIZE_T* ReceiveDataSize, ULONG* OperationStatus) {
  FakeCall call =
      NewCall(__func__, SessionHandle, UnitId, Component, ControlCode, SendBuffer, SendBufferSize,
              ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize, OperationStatus);
  CopyBytes(call, SendBuffer, SendBufferSize);
  return ControlUnitCall(std::move(call), SessionHandle, UnitId, Component, ControlCode,
                         ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize, OperationStatus,
                         WINBIO_OPERATION_CONTROL_UNIT);
}

WYNFAKE_EXPORT HRESULT WinBioControlUnitPrivileged(
    WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId, WINBIO_COMPONENT Component,
    ULONG ControlCode, UCHAR* SendBuffer, SIZE_T SendBufferSize, UCHAR* ReceiveBuffer,
    SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize, ULONG* OperationStatus) {
  FakeCall call =
      NewCall(__func__, SessionHandle, UnitId, Component, ControlCode, SendBuffer, SendBufferSize,
              ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize, OperationStatus);
  CopyBytes(call, SendBuffer, SendBufferSize);
  return ControlUnitCall(std::move(call), SessionHandle, UnitId, Component, ControlCode,
                         ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize, OperationStatus,
                         WINBIO_OPERATION_CONTROL_UNIT_PRIVILEGED);
}

WYNFAKE_EXPORT HRESULT WinBioGetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                         WINBIO_PROPERTY_TYPE PropertyType,
                                         WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                         WINBIO_IDENTITY* Identity,
                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor, PVOID* PropertyBuffer,
                                         SIZE_T* PropertyBufferSize) {
  const Invocation invocation =
      Enter(WithIdentity(NewCall(__func__, SessionHandle, PropertyType, PropertyId, UnitId,
                                 Identity, SubFactor, PropertyBuffer, PropertyBufferSize),
                         Identity),
            Session(SessionHandle));
  const FakeResponse& response = invocation.response;
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_GET_PROPERTY,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    auto& parameters = result.Parameters.GetProperty;
                    result.UnitId = UnitId;
                    parameters.PropertyType = PropertyType;
                    parameters.PropertyId = PropertyId;
                    if (Identity != nullptr) {
                      parameters.Identity = *Identity;
                    }
                    parameters.SubFactor = SubFactor;
                    parameters.PropertyBufferSize = response.property.size();
                    parameters.PropertyBuffer = Allocate(
                        response.property.data(), response.property.size(), invocation.function);
                  });
  }
  if (Succeeded(response.result)) {
    if (PropertyBuffer != nullptr) {
      *PropertyBuffer = Allocate(response.property.data(), response.property.size(), __func__);
    }
    Put(PropertyBufferSize, response.property.size());
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioSetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                         WINBIO_PROPERTY_TYPE PropertyType,
                                         WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                         WINBIO_IDENTITY* Identity,
                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor, PVOID PropertyBuffer,
                                         SIZE_T PropertyBufferSize) {
  FakeCall call = WithIdentity(NewCall(__func__, SessionHandle, PropertyType, PropertyId, UnitId,
                                       Identity, SubFactor, PropertyBuffer, PropertyBufferSize),
                               Identity);
  CopyBytes(call, PropertyBuffer, PropertyBufferSize);
  const Invocation invocation = Enter(std::move(call), Session(SessionHandle));
  if (invocation.async) {
    return Finish(invocation, Session(SessionHandle), WINBIO_OPERATION_SET_PROPERTY,
                  [&](WINBIO_ASYNC_RESULT& result) {
                    auto& parameters = result.Parameters.SetProperty;
                    result.UnitId = UnitId;
                    parameters.PropertyType = PropertyType;
                    parameters.PropertyId = PropertyId;
                    if (Identity != nullptr) {
                      parameters.Identity = *Identity;
                    }
                    parameters.SubFactor = SubFactor;
                    parameters.PropertyBufferSize = PropertyBufferSize;
                  });
  }
  return invocation.response.result;
}

WYNFAKE_EXPORT HRESULT WinBioFree(PVOID Address) {
  Enter(NewCall(__func__, Address));
  return Release(Address);
}

WYNFAKE_EXPORT HRESULT WinBioSetCredential(WINBIO_CREDENTIAL_TYPE Type, UCHAR* Credential,
                                           SIZE_T CredentialSize, WINBIO_CREDENTIAL_FORMAT Format) {
  FakeCall call = NewCall(__func__, Type, Credential, CredentialSize, Format);
  CopyBytes(call, Credential, CredentialSize);
  return PlainCall(std::move(call));
}

WYNFAKE_EXPORT HRESULT WinBioRemoveCredential(WINBIO_IDENTITY Identity,
                                              WINBIO_CREDENTIAL_TYPE Type) {
  return PlainCall(WithIdentity(NewCall(__func__, Identity, Type), &Identity));
}

WYNFAKE_EXPORT HRESULT WinBioRemoveAllCredentials() {
  return PlainCall(NewCall(__func__));
}

WYNFAKE_EXPORT HRESULT WinBioRemoveAllDomainCredentials() {
  return PlainCall(NewCall(__func__));
}

WYNFAKE_EXPORT HRESULT WinBioGetCredentialState(WINBIO_IDENTITY Identity,
                                                WINBIO_CREDENTIAL_TYPE Type,
                                                WINBIO_CREDENTIAL_STATE* CredentialState) {
  const FakeResponse response =
      Enter(WithIdentity(NewCall(__func__, Identity, Type, CredentialState), &Identity)).response;
  if (Succeeded(response.result)) {
    Put(CredentialState, response.credentialState);
  }
  return response.result;
}

WYNFAKE_EXPORT HRESULT WinBioLogonIdentifiedUser(WINBIO_SESSION_HANDLE SessionHandle) {
  return PlainCall(NewCall(__func__, SessionHandle));
}

WYNFAKE_EXPORT HRESULT WinBioGetEnrolledFactors(WINBIO_IDENTITY* AccountOwner,
                                                WINBIO_BIOMETRIC_TYPE* EnrolledFactors) {
  const FakeResponse response =
      Enter(WithIdentity(NewCall(__func__, AccountOwner, EnrolledFactors), AccountOwner)).response;
  if (Succeeded(response.result)) {
    Put(EnrolledFactors, response.enrolledFactors);
  }
  return response.result;
}

WYNFAKE_EXPORT void WinBioGetEnabledSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  SettingCall(NewCall(__func__, Value, Source), Value, Source);
}

WYNFAKE_EXPORT void WinBioGetLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  SettingCall(NewCall(__func__, Value, Source), Value, Source);
}

WYNFAKE_EXPORT void WinBioGetDomainLogonSetting(BOOLEAN* Value,
                                                WINBIO_SETTING_SOURCE_TYPE* Source) {
  SettingCall(NewCall(__func__, Value, Source), Value, Source);
}

#if !defined(WYNFAKE_NO_FOCUS)
WYNFAKE_EXPORT HRESULT WinBioAcquireFocus() {
  return PlainCall(NewCall(__func__));
}
#endif

WYNFAKE_EXPORT HRESULT WinBioReleaseFocus() {
  return PlainCall(NewCall(__func__));
}

}  // extern "C"
