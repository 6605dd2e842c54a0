// libwinbio.so: the framework's 52 functions for systems where wbiosrvc plays the framework's
// service. Each served call is one request over the service's socket:
//  - enumerations, cancels of synchronous sessions and the account queries go over one
//    process-wide connection (reopened after a fork or when the service restarted);
//  - each session and each framework handle has a connection of its own, which the service ties
//    the session to: when the process dies, the service ends its sessions;
//  - an asynchronous session (WinBioAsyncOpenSession) or framework handle
//  (WinBioAsyncOpenFramework)
//    returns from every call at once and reports each operation through its completion routine,
//    on the module's completion thread, with a WINBIO_ASYNC_RESULT the caller releases with
//    WinBioFree (which releases the blocks inside it, such as a captured sample, with it). Its
//    operations run in the order they were asked for; SequenceNumber counts them from 0, the open.
// While no service answers, every served call returns RPC_S_SERVER_UNAVAILABLE_HR. Blocks handed
// out (arrays, samples, property buffers, records, events) are tracked, and WinBioFree releases
// exactly those.
//
// What has no meaning on this system answers with a documented result:
//  - credentials and logon (the service hands no credential to a logon):
//  WINBIO_E_CRED_PROV_DISABLED,
//    and WinBioGetCredentialState reports WINBIO_CREDENTIAL_NOT_SET;
//  - the settings: biometrics enabled (default source), logon and domain logon not enabled;
//  - WinBioMonitorPresence (presence needs a sensor that sees a face): WINBIO_E_UNSUPPORTED_FACTOR;
//  - focus: the foreground is the user at a seat (systemd-logind); a process without a window
//    of its own (a service) takes focus with WinBioAcquireFocus, which only administrators may
//    (E_ACCESSDENIED), until WinBioReleaseFocus or its exit. The service's README has the rule;
//  - the window-message notification of asynchronous handles: E_NOTIMPL.
//
// This file: enumerations, framework handles, sessions, releases, event monitors, credentials,
// settings and focus, and the module's unload hook; the operations on a session are in
// winbio_operations.cpp, the connections and replies in connection.h, the threads in
// completions.h.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "completions.h"

using namespace wyn::service;
using namespace wyn::service::client;

namespace {

// The unload hook: stops and joins every thread of the module, ends the connections and releases
// what is still handed out.
struct Unload {
  ~Unload() {
    BeginUnload();  // from here on no thread of the module calls the application
    std::vector<std::shared_ptr<Session>> sessions = Sessions().TakeAll();
    for (const auto& session : sessions) {
      if (session->async) {
        session->async->Stop();
      }
      std::shared_ptr<EventMonitor> monitor;
      {
        std::lock_guard lock(session->monitorMutex);
        monitor = std::move(session->monitor);
      }
      if (monitor) {
        monitor->Stop();
      }
    }
    // A ...WithCallback call may wait for a touch: ending its connection lets it return.
    for (const auto& session : sessions) {
      std::lock_guard lock(session->callbackMutex);
      if (session->unblockFd >= 0) {
        ::shutdown(session->unblockFd, SHUT_RDWR);
      }
    }
    Threads().JoinAll();
    sessions.clear();
    ReleaseControl();
    ReleaseSingletons();
  }
} unloadHook;

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioEnumServiceProviders(WINBIO_BIOMETRIC_TYPE Factor,
                                               WINBIO_BSP_SCHEMA** BspSchemaArray,
                                               SIZE_T* BspCount) {
  return Enumerate(Op::kEnumServiceProviders, Factor, BspSchemaArray, BspCount);
}

WBIO_EXPORT HRESULT WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE Factor,
                                             WINBIO_UNIT_SCHEMA** UnitSchemaArray,
                                             SIZE_T* UnitCount) {
  return Enumerate(Op::kEnumBiometricUnits, Factor, UnitSchemaArray, UnitCount);
}

WBIO_EXPORT HRESULT WinBioEnumDatabases(WINBIO_BIOMETRIC_TYPE Factor,
                                        WINBIO_STORAGE_SCHEMA** StorageSchemaArray,
                                        SIZE_T* StorageCount) {
  return Enumerate(Op::kEnumDatabases, Factor, StorageSchemaArray, StorageCount);
}

// ---------------------------------------------------------------------------------------------
// Framework handles
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioAsyncOpenFramework(WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod,
                                             HWND, UINT,
                                             PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine,
                                             PVOID UserData, BOOL,
                                             WINBIO_FRAMEWORK_HANDLE* FrameworkHandle) {
  if (FrameworkHandle == nullptr) {
    return E_POINTER;
  }
  const HRESULT notification = CheckNotification(NotificationMethod, CallbackRoutine);
  if (notification != S_OK) {
    return notification;
  }
  Channel channel;
  if (!channel.Connect()) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  auto framework = std::make_shared<Session>();
  framework->kind = Session::Kind::kFramework;
  framework->owner = ::getpid();
  framework->async =
      std::make_shared<AsyncQueue>(channel.Release(), true, CallbackRoutine, UserData);
  const WINBIO_FRAMEWORK_HANDLE handle = Sessions().Add(framework);
  // The open completes at once: the connection is all a framework handle needs.
  auto open = NewOp(WINBIO_OPERATION_OPEN_FRAMEWORK, Op::kPing, Empty());
  open->hasRequest = false;
  if (!framework->async->Start(handle, std::move(open))) {
    Sessions().Remove(handle);
    return E_OUTOFMEMORY;
  }
  *FrameworkHandle = handle;
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioCloseFramework(WINBIO_FRAMEWORK_HANDLE FrameworkHandle) {
  const std::shared_ptr<Session> framework = FindKind(FrameworkHandle, Session::Kind::kFramework);
  if (!framework) {
    return E_HANDLE;
  }
  Sessions().Remove(FrameworkHandle);
  auto close = NewOp(WINBIO_OPERATION_CLOSE_FRAMEWORK, Op::kPing, Empty());
  close->hasRequest = false;
  const HRESULT result = framework->async->Close(std::move(close));
  if (result == S_OK && !framework->async->OnCompletionThread()) {
    framework->async->WaitFinished();  // no completion of the handle follows the return
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioAsyncEnumServiceProviders(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                    WINBIO_BIOMETRIC_TYPE Factor) {
  return AsyncEnumerate(FrameworkHandle, WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS,
                        Op::kEnumServiceProviders, Factor);
}

WBIO_EXPORT HRESULT WinBioAsyncEnumBiometricUnits(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                  WINBIO_BIOMETRIC_TYPE Factor) {
  return AsyncEnumerate(FrameworkHandle, WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS,
                        Op::kEnumBiometricUnits, Factor);
}

WBIO_EXPORT HRESULT WinBioAsyncEnumDatabases(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                             WINBIO_BIOMETRIC_TYPE Factor) {
  return AsyncEnumerate(FrameworkHandle, WINBIO_OPERATION_ENUM_DATABASES, Op::kEnumDatabases,
                        Factor);
}

// The service reads its sensors once, when it starts: units neither arrive nor leave while it
// runs, so a monitor of unit changes is accepted and has nothing to report.
WBIO_EXPORT HRESULT WinBioAsyncMonitorFrameworkChanges(WINBIO_FRAMEWORK_HANDLE FrameworkHandle,
                                                       WINBIO_FRAMEWORK_CHANGE_TYPE ChangeTypes) {
  if (!FindKind(FrameworkHandle, Session::Kind::kFramework)) {
    return E_HANDLE;
  }
  return ChangeTypes == WINBIO_FRAMEWORK_CHANGE_UNIT ? S_OK : E_INVALIDARG;
}

// ---------------------------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                                      WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray,
                                      SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                                      WINBIO_SESSION_HANDLE* SessionHandle) {
  if (SessionHandle == nullptr) {
    return E_POINTER;
  }
  OpenSessionRequest request;
  HRESULT result = S_OK;
  if (!OpenRequest(Factor, PoolType, Flags, UnitArray, UnitCount, DatabaseId, request, result)) {
    return result;
  }
  auto session = std::make_shared<Session>();
  session->owner = ::getpid();
  OpenSessionReply opened;
  result = OpenOn(session->channel, request, opened);
  if (result != S_OK) {
    return result;
  }
  session->serviceId = opened.sessionId;
  session->token = opened.token;
  *SessionHandle = Sessions().Add(std::move(session));
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioAsyncOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                                           WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray,
                                           SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                                           WINBIO_ASYNC_NOTIFICATION_METHOD NotificationMethod,
                                           HWND, UINT,
                                           PWINBIO_ASYNC_COMPLETION_CALLBACK CallbackRoutine,
                                           PVOID UserData, BOOL AsynchronousOpen,
                                           WINBIO_SESSION_HANDLE* SessionHandle) {
  if (SessionHandle == nullptr) {
    return E_POINTER;
  }
  HRESULT result = CheckNotification(NotificationMethod, CallbackRoutine);
  if (result != S_OK) {
    return result;
  }
  OpenSessionRequest request;
  if (!OpenRequest(Factor, PoolType, Flags, UnitArray, UnitCount, DatabaseId, request, result)) {
    return result;
  }
  Channel channel;
  auto open = NewOp(WINBIO_OPERATION_OPEN, Op::kOpenSession, Payload(request));
  OpenSessionReply opened;
  if (AsynchronousOpen) {
    // The completion thread opens the session; its completion says how that went.
    if (!channel.Connect()) {
      return RPC_S_SERVER_UNAVAILABLE_HR;
    }
  } else {
    // Opened here, so a failure is this call's result; the open still completes through the
    // routine, as every operation of the session does.
    result = OpenOn(channel, request, opened);
    if (result != S_OK) {
      return result;
    }
    open->hasRequest = false;
  }
  auto session = std::make_shared<Session>();
  session->kind = Session::Kind::kAsynchronous;
  session->owner = ::getpid();
  session->async =
      std::make_shared<AsyncQueue>(channel.Release(), false, CallbackRoutine, UserData);
  if (!AsynchronousOpen) {
    session->async->SetServiceSession(opened.sessionId, opened.token);
  }
  const WINBIO_SESSION_HANDLE handle = Sessions().Add(session);
  if (!session->async->Start(handle, std::move(open))) {
    Sessions().Remove(handle);
    return E_OUTOFMEMORY;
  }
  *SessionHandle = handle;
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioCancel(WINBIO_SESSION_HANDLE SessionHandle) {
  const std::shared_ptr<Session> session = Sessions().Find(SessionHandle);
  if (!session || session->kind == Session::Kind::kFramework) {
    return E_HANDLE;
  }
  if (session->async) {
    session->async->Cancel();
    return S_OK;
  }
  std::vector<std::uint8_t> reply;
  if (!ControlCall(Op::kCancel, Payload(CancelRequest{session->serviceId, session->token}),
                   reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  return ReplyResult(reply);
}

WBIO_EXPORT HRESULT WinBioCloseSession(WINBIO_SESSION_HANDLE SessionHandle) {
  const std::shared_ptr<Session> found = Sessions().Find(SessionHandle);
  if (!found || found->kind == Session::Kind::kFramework) {
    return E_HANDLE;
  }
  const std::shared_ptr<Session> session = Sessions().Remove(SessionHandle);
  if (!session) {
    return E_HANDLE;
  }
  StopMonitor(*session);
  if (session->async) {
    const HRESULT result =
        session->async->Close(NewOp(WINBIO_OPERATION_CLOSE, Op::kCloseSession, Empty()));
    // Outside the completion routine the close returns once the close has completed, so no
    // completion reaches the caller's user data after this call.
    if (result == S_OK && !session->async->OnCompletionThread()) {
      session->async->WaitFinished();
    }
    return result;
  }
  std::unique_lock lock(session->call, std::try_to_lock);
  if (!lock.owns_lock()) {
    // An operation of another thread waits: cancel it, then wait for it to return.
    std::vector<std::uint8_t> ignored;
    ControlCall(Op::kCancel, Payload(CancelRequest{session->serviceId, session->token}), ignored);
    lock.lock();
  }
  std::vector<std::uint8_t> reply;
  const bool answered = session->channel.Call(Op::kCloseSession, Empty(), reply);
  lock.unlock();
  if (CallbackSession() != session.get()) {
    // Callbacks of ...WithCallback calls have been called when the close returns.
    std::unique_lock callbacks(session->callbackMutex);
    session->callbacksDone.wait(callbacks, [&] { return session->callbacks == 0; });
  }
  return answered ? ReplyResult(reply) : RPC_S_SERVER_UNAVAILABLE_HR;
}

WBIO_EXPORT HRESULT WinBioWait(WINBIO_SESSION_HANDLE SessionHandle) {
  const std::shared_ptr<Session> session = Sessions().Find(SessionHandle);
  if (!session || session->kind == Session::Kind::kFramework) {
    return E_HANDLE;
  }
  if (session->async) {
    // From the completion routine the wait would wait for itself.
    return session->async->WaitIdle() ? S_OK : WINBIO_E_INVALID_OPERATION;
  }
  if (CallbackSession() == session.get()) {
    return WINBIO_E_INVALID_OPERATION;  // from a callback the wait would wait for itself
  }
  std::unique_lock callbacks(session->callbackMutex);
  session->callbacksDone.wait(callbacks, [&] { return session->callbacks == 0; });
  callbacks.unlock();
  std::lock_guard lock(session->call);  // returns once no operation of the session runs
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioFree(PVOID Address) {
  if (Address == nullptr) {
    return S_OK;
  }
  return TheBlocks().Release(Address) ? S_OK : E_INVALIDARG;
}

// ---------------------------------------------------------------------------------------------
// Event monitors and presence
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioRegisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle,
                                               WINBIO_EVENT_TYPE EventMask,
                                               PWINBIO_EVENT_CALLBACK EventCallback,
                                               PVOID EventCallbackContext) {
  const std::shared_ptr<Session> session = Sessions().Find(SessionHandle);
  if (!session || session->kind == Session::Kind::kFramework) {
    return E_HANDLE;
  }
  if (EventCallback == nullptr) {
    return E_POINTER;
  }
  RegisterMonitorRequest request;
  request.mask = EventMask;
  if (!ServiceSessionOf(*session, request.sessionId, request.token)) {
    return WINBIO_E_INVALID_OPERATION;  // an asynchronous open that has not completed yet
  }
  std::lock_guard lock(session->monitorMutex);
  if (session->monitor) {
    return WINBIO_E_EVENT_MONITOR_ACTIVE;
  }
  // Events travel on a connection of their own, so operations of the session never wait for them.
  Channel channel;
  std::vector<std::uint8_t> reply;
  if (!channel.Connect() || !channel.Call(Op::kRegisterMonitor, Payload(request), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const HRESULT result = ReplyResult(reply);
  if (result != S_OK) {
    return result;
  }
  auto monitor =
      std::make_shared<EventMonitor>(channel.Release(), EventCallback, EventCallbackContext);
  if (!monitor->Start()) {
    monitor->Stop();  // ends the registration with the connection
    return E_OUTOFMEMORY;
  }
  session->monitor = std::move(monitor);
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioUnregisterEventMonitor(WINBIO_SESSION_HANDLE SessionHandle) {
  const std::shared_ptr<Session> session = Sessions().Find(SessionHandle);
  if (!session || session->kind == Session::Kind::kFramework) {
    return E_HANDLE;
  }
  StopMonitor(*session);  // closing its connection ends the registration at the service
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioMonitorPresence(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID) {
  const std::shared_ptr<Session> session = Sessions().Find(SessionHandle);
  if (!session || session->kind == Session::Kind::kFramework) {
    return E_HANDLE;
  }
  return WINBIO_E_UNSUPPORTED_FACTOR;  // presence is watched by sensors that see a face
}

// ---------------------------------------------------------------------------------------------
// Credentials, settings and focus
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioSetCredential(WINBIO_CREDENTIAL_TYPE Type, UCHAR* Credential,
                                        SIZE_T CredentialSize, WINBIO_CREDENTIAL_FORMAT Format) {
  if (Credential == nullptr || CredentialSize == 0) {
    return E_POINTER;
  }
  if (Type != WINBIO_CREDENTIAL_PASSWORD || Format < WINBIO_PASSWORD_GENERIC ||
      Format > WINBIO_PASSWORD_PROTECTED) {
    return E_INVALIDARG;
  }
  return WINBIO_E_CRED_PROV_DISABLED;
}

WBIO_EXPORT HRESULT WinBioRemoveCredential(WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type) {
  if (Identity.Type != WINBIO_ID_TYPE_SID ||
      (Type != WINBIO_CREDENTIAL_PASSWORD && Type != WINBIO_CREDENTIAL_ALL)) {
    return E_INVALIDARG;
  }
  return WINBIO_E_CRED_PROV_DISABLED;
}

WBIO_EXPORT HRESULT WinBioRemoveAllCredentials() {
  return WINBIO_E_CRED_PROV_DISABLED;
}

WBIO_EXPORT HRESULT WinBioRemoveAllDomainCredentials() {
  return WINBIO_E_CRED_PROV_DISABLED;
}

WBIO_EXPORT HRESULT WinBioGetCredentialState(WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type,
                                             WINBIO_CREDENTIAL_STATE* CredentialState) {
  if (CredentialState == nullptr) {
    return E_POINTER;
  }
  if (Identity.Type != WINBIO_ID_TYPE_SID || Type != WINBIO_CREDENTIAL_PASSWORD) {
    return E_INVALIDARG;
  }
  *CredentialState = WINBIO_CREDENTIAL_NOT_SET;  // no credential is ever stored here
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioLogonIdentifiedUser(WINBIO_SESSION_HANDLE SessionHandle) {
  if (!Sessions().Find(SessionHandle)) {
    return E_HANDLE;
  }
  return WINBIO_E_CRED_PROV_DISABLED;
}

WBIO_EXPORT HRESULT WinBioGetEnrolledFactors(WINBIO_IDENTITY* AccountOwner,
                                             WINBIO_BIOMETRIC_TYPE* EnrolledFactors) {
  if (AccountOwner == nullptr || EnrolledFactors == nullptr) {
    return E_POINTER;
  }
  std::vector<std::uint8_t> bytes;
  Writer w;
  w.Struct(*AccountOwner);
  if (!ControlCall(Op::kEnrolledFactors, w.Data(), bytes)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const std::optional<OperationReply> reply = DecodeOperationReply(bytes);
  if (!reply) {
    return E_FAIL;
  }
  if (reply->result != S_OK) {
    return reply->result;
  }
  *EnrolledFactors = reply->flag ? WINBIO_TYPE_FINGERPRINT : 0;
  return S_OK;
}

WBIO_EXPORT void WinBioGetEnabledSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  Put(Value, BOOLEAN{1});
  Put(Source, WINBIO_SETTING_SOURCE_DEFAULT);
}

WBIO_EXPORT void WinBioGetLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  Put(Value, BOOLEAN{0});
  Put(Source, WINBIO_SETTING_SOURCE_DEFAULT);
}

WBIO_EXPORT void WinBioGetDomainLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  Put(Value, BOOLEAN{0});
  Put(Source, WINBIO_SETTING_SOURCE_DEFAULT);
}

namespace {

// Focus belongs to the process: it is taken over the process-wide connection, which lives as
// long as the process (or until the service restarts, which ends focus with everything else).
HRESULT FocusCall(Op op) {
  std::vector<std::uint8_t> bytes;
  if (!ControlCall(op, {}, bytes)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const std::optional<OperationReply> reply = DecodeOperationReply(bytes);
  return reply ? reply->result : E_FAIL;
}

}  // namespace

WBIO_EXPORT HRESULT WinBioAcquireFocus() {
  return FocusCall(Op::kAcquireFocus);
}

WBIO_EXPORT HRESULT WinBioReleaseFocus() {
  return FocusCall(Op::kReleaseFocus);
}

// ---------------------------------------------------------------------------------------------
// For tests: blocks handed out and not yet released, and releases of anything else.
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT SIZE_T WynBioOutstandingBlocks() {
  return TheBlocks().Live();
}

WBIO_EXPORT SIZE_T WynBioRefusedFrees() {
  return TheBlocks().Refused();
}

}  // extern "C"

// Every function of the list is exported with exactly the prototype that the library's binding
// casts its address to, and is defined here: the table of their addresses makes a missing one fail
// the link (-Wl,--no-undefined) rather than a later look-up.
#define WBIO_SAME(Return, Name, Parameters) \
  static_assert(std::is_same_v<decltype(&Name), Return(*) Parameters>, #Name " differs");
WYN_WINBIO_FUNCTIONS(WBIO_SAME)
#undef WBIO_SAME

namespace {
#define WBIO_ADDRESS(Return, Name, Parameters) reinterpret_cast<void (*)()>(&Name),
[[gnu::used]] void (*const kExported[])() = {WYN_WINBIO_FUNCTIONS(WBIO_ADDRESS)};
#undef WBIO_ADDRESS
}  // namespace
