// libwinbio.so: the framework's 52 functions for systems where wbiosrvc plays the framework's
// service. Each served call is one request over the service's socket:
//  - enumerations and cancels go over one process-wide connection (reopened after a fork or when
//    the service restarted);
//  - each session has a connection of its own, which the service ties the session to: when the
//    process dies, the service ends its sessions.
// While no service answers, every served call returns RPC_S_SERVER_UNAVAILABLE_HR. Blocks handed
// out (arrays, samples, property buffers) are tracked, and WinBioFree releases exactly those.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "wbio_channel.h"
#include "winbio_api.h"

#define WBIO_EXPORT __attribute__((visibility("default")))

using namespace wyn::service;

namespace {

// ---------------------------------------------------------------------------------------------
// Blocks handed to the caller
// ---------------------------------------------------------------------------------------------

class Blocks {
 public:
  void* Allocate(const void* data, std::size_t size) {
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block == nullptr) {
      return nullptr;
    }
    if (data != nullptr && size != 0) {
      std::memcpy(block, data, size);
    }
    std::lock_guard lock(mutex_);
    live_.emplace(block, std::vector<void*>{});
    return block;
  }

  // Releases a block and the blocks it owns; false for anything this module did not hand out.
  bool Release(void* block) {
    std::vector<void*> children;
    {
      std::lock_guard lock(mutex_);
      const auto it = live_.find(block);
      if (it == live_.end()) {
        return false;
      }
      children = std::move(it->second);
      live_.erase(it);
    }
    for (void* child : children) {
      std::free(child);
    }
    std::free(block);
    return true;
  }

  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    for (auto& [block, children] : live_) {
      for (void* child : children) {
        std::free(child);
      }
      std::free(block);
    }
    live_.clear();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<void*, std::vector<void*>> live_;
};

Blocks& TheBlocks() {
  static Blocks* blocks = new Blocks();  // outlives every caller; freed by the unload hook
  return *blocks;
}

template <class T>
T* HandOut(const std::vector<T>& values) {
  if (values.empty()) {
    return nullptr;
  }
  return static_cast<T*>(TheBlocks().Allocate(values.data(), values.size() * sizeof(T)));
}

template <class T>
void Put(T* out, const T& value) {
  if (out != nullptr) {
    *out = value;
  }
}

// ---------------------------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------------------------

class ControlChannel {
 public:
  // One request on the shared connection; a broken connection is reopened once (the service may
  // have restarted since the last call). False when no service answers.
  bool Call(Op op, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& reply) {
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!channel_.Connected() || owner_ != ::getpid()) {
        channel_.Close();  // after a fork this closes only this process's copy
        if (!channel_.Connect()) {
          return false;
        }
        owner_ = ::getpid();
      }
      if (channel_.Call(op, payload, reply)) {
        return true;
      }
    }
    return false;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    channel_.Close();
  }

 private:
  std::mutex mutex_;
  Channel channel_;
  pid_t owner_ = 0;
};

ControlChannel& Control() {
  static ControlChannel* control = new ControlChannel();
  return *control;
}

struct Session {
  Channel channel;
  std::uint32_t serviceId = 0;
  CancelToken token{};
  pid_t owner = 0;
  std::mutex call;  // held while a request of the session waits for its reply
};

class SessionTable {
 public:
  WINBIO_SESSION_HANDLE Add(std::shared_ptr<Session> session) {
    std::lock_guard lock(mutex_);
    const WINBIO_SESSION_HANDLE handle = next_++;
    sessions_.emplace(handle, std::move(session));
    return handle;
  }
  std::shared_ptr<Session> Find(WINBIO_SESSION_HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(handle);
    // Sessions belong to the process that opened them; a forked child does not share them.
    if (it == sessions_.end() || it->second->owner != ::getpid()) {
      return nullptr;
    }
    return it->second;
  }
  std::shared_ptr<Session> Remove(WINBIO_SESSION_HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(handle);
    if (it == sessions_.end() || it->second->owner != ::getpid()) {
      return nullptr;
    }
    std::shared_ptr<Session> session = std::move(it->second);
    sessions_.erase(it);
    return session;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<WINBIO_SESSION_HANDLE, std::shared_ptr<Session>> sessions_;
  WINBIO_SESSION_HANDLE next_ = 1;
};

SessionTable& Sessions() {
  static SessionTable* table = new SessionTable();
  return *table;
}

// The unload hook: ends the connections and releases what is still handed out. (Completion
// threads of asynchronous sessions are stopped and joined here as well.)
struct Unload {
  ~Unload() {
    Sessions().Clear();
    Control().Close();
    TheBlocks().ReleaseAll();
  }
} unloadHook;

// A request on a session's own connection. The reply is decoded into `reply`.
HRESULT SessionCall(WINBIO_SESSION_HANDLE handle, Op op, const std::vector<std::uint8_t>& payload,
                    OperationReply& reply) {
  const std::shared_ptr<Session> session = Sessions().Find(handle);
  if (!session) {
    return E_HANDLE;
  }
  std::unique_lock lock(session->call, std::try_to_lock);
  if (!lock.owns_lock()) {
    return WINBIO_E_SESSION_BUSY;  // one operation at a time per session
  }
  std::vector<std::uint8_t> bytes;
  if (!session->channel.Call(op, payload, bytes)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const std::optional<OperationReply> decoded = DecodeOperationReply(bytes);
  if (!decoded) {
    return E_FAIL;
  }
  reply = *decoded;
  return reply.result;
}

std::vector<std::uint8_t> Empty() {
  return {};
}

template <class Request>
std::vector<std::uint8_t> Payload(const Request& request) {
  Writer w;
  Encode(w, request);
  return w.Take();
}

template <class Record>
HRESULT Enumerate(Op op, WINBIO_BIOMETRIC_TYPE factor, Record** array, SIZE_T* count) {
  if (array == nullptr || count == nullptr) {
    return E_POINTER;
  }
  Writer w;
  w.U32(factor);
  std::vector<std::uint8_t> reply;
  if (!Control().Call(op, w.Data(), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  HRESULT result = S_OK;
  const auto records = DecodeRecords<Record>(reply, result);
  if (!records) {
    return E_FAIL;
  }
  if (result != S_OK) {
    return result;
  }
  Record* block = HandOut(*records);
  if (!records->empty() && block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *array = block;
  *count = records->size();
  return S_OK;
}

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
// Sessions
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                                      WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray,
                                      SIZE_T UnitCount, WINBIO_GUID* DatabaseId,
                                      WINBIO_SESSION_HANDLE* SessionHandle) {
  if (SessionHandle == nullptr || (UnitArray == nullptr && UnitCount != 0)) {
    return E_POINTER;
  }
  if (UnitCount > kMaxUnitsPerSession) {
    return E_INVALIDARG;
  }
  OpenSessionRequest request;
  request.factor = Factor;
  request.pool = PoolType;
  request.flags = Flags;
  if (UnitArray != nullptr) {
    request.units.assign(UnitArray, UnitArray + UnitCount);
  }
  // WINBIO_DB_DEFAULT, _BOOTSTRAP and _ONCHIP are numbers, not addresses.
  switch (reinterpret_cast<std::uintptr_t>(DatabaseId)) {
    case 0:
      request.database = DatabaseRef::kNone;
      break;
    case 1:
      request.database = DatabaseRef::kDefault;
      break;
    case 2:
      request.database = DatabaseRef::kBootstrap;
      break;
    case 3:
      request.database = DatabaseRef::kOnChip;
      break;
    default:
      request.database = DatabaseRef::kGuid;
      request.databaseId = *DatabaseId;
      break;
  }
  auto session = std::make_shared<Session>();
  session->owner = ::getpid();
  if (!session->channel.Connect()) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  std::vector<std::uint8_t> reply;
  if (!session->channel.Call(Op::kOpenSession, Payload(request), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const HRESULT result = ReplyResult(reply);
  if (result != S_OK) {
    return result;
  }
  const std::optional<OpenSessionReply> opened = DecodeOpenSessionReply(reply);
  if (!opened) {
    return E_FAIL;
  }
  session->serviceId = opened->sessionId;
  session->token = opened->token;
  *SessionHandle = Sessions().Add(std::move(session));
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioCancel(WINBIO_SESSION_HANDLE SessionHandle) {
  const std::shared_ptr<Session> session = Sessions().Find(SessionHandle);
  if (!session) {
    return E_HANDLE;
  }
  std::vector<std::uint8_t> reply;
  if (!Control().Call(Op::kCancel, Payload(CancelRequest{session->serviceId, session->token}),
                      reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  return ReplyResult(reply);
}

WBIO_EXPORT HRESULT WinBioCloseSession(WINBIO_SESSION_HANDLE SessionHandle) {
  const std::shared_ptr<Session> session = Sessions().Remove(SessionHandle);
  if (!session) {
    return E_HANDLE;
  }
  std::unique_lock lock(session->call, std::try_to_lock);
  if (!lock.owns_lock()) {
    // An operation of another thread waits: cancel it, then wait for it to return.
    std::vector<std::uint8_t> ignored;
    Control().Call(Op::kCancel, Payload(CancelRequest{session->serviceId, session->token}),
                   ignored);
    lock.lock();
  }
  std::vector<std::uint8_t> reply;
  const bool answered = session->channel.Call(Op::kCloseSession, Empty(), reply);
  session->channel.Close();
  return answered ? ReplyResult(reply) : RPC_S_SERVER_UNAVAILABLE_HR;
}

WBIO_EXPORT HRESULT WinBioWait(WINBIO_SESSION_HANDLE SessionHandle) {
  const std::shared_ptr<Session> session = Sessions().Find(SessionHandle);
  if (!session) {
    return E_HANDLE;
  }
  std::lock_guard lock(session->call);  // returns once no operation of the session runs
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioVerify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                                 WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID* UnitId,
                                 BOOLEAN* Match, WINBIO_REJECT_DETAIL* RejectDetail) {
  if (Identity == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result =
      SessionCall(SessionHandle, Op::kVerify, Payload(VerifyRequest{*Identity, SubFactor}), reply);
  if (result == S_OK || result == WINBIO_E_NO_MATCH || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(Match, static_cast<BOOLEAN>(reply.flag ? 1 : 0));
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioIdentify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId,
                                   WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                   WINBIO_REJECT_DETAIL* RejectDetail) {
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kIdentify, Empty(), reply);
  if (result == S_OK) {
    Put(Identity, reply.identity);
    Put(SubFactor, reply.subFactor);
  }
  if (result == S_OK || result == WINBIO_E_UNKNOWN_ID || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioLocateSensor(WINBIO_SESSION_HANDLE SessionHandle,
                                       WINBIO_UNIT_ID* UnitId) {
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kLocateSensor, Empty(), reply);
  if (result == S_OK) {
    Put(UnitId, reply.unitId);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioEnrollBegin(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID UnitId) {
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollBegin,
                     Payload(EnrollBeginRequest{SubFactor, UnitId}), reply);
}

WBIO_EXPORT HRESULT WinBioEnrollCapture(WINBIO_SESSION_HANDLE SessionHandle,
                                        WINBIO_REJECT_DETAIL* RejectDetail) {
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnrollCapture, Empty(), reply);
  if (result == S_OK || result == WINBIO_I_MORE_DATA || result == WINBIO_E_BAD_CAPTURE) {
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioEnrollCommit(WINBIO_SESSION_HANDLE SessionHandle,
                                       WINBIO_IDENTITY* Identity, BOOLEAN* IsNewTemplate) {
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnrollCommit, Empty(), reply);
  if (result == S_OK) {
    Put(Identity, reply.identity);
    Put(IsNewTemplate, static_cast<BOOLEAN>(reply.flag ? 1 : 0));
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioEnrollDiscard(WINBIO_SESSION_HANDLE SessionHandle) {
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollDiscard, Empty(), reply);
}

WBIO_EXPORT HRESULT WinBioEnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle,
                                          WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                          WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                                          SIZE_T* SubFactorCount) {
  if (Identity == nullptr || SubFactorArray == nullptr || SubFactorCount == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnumEnrollments,
                                     Payload(EnumEnrollmentsRequest{UnitId, *Identity}), reply);
  if (result != S_OK) {
    return result;
  }
  WINBIO_BIOMETRIC_SUBTYPE* block = HandOut(reply.bytes);
  if (!reply.bytes.empty() && block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *SubFactorArray = block;
  *SubFactorCount = reply.bytes.size();
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioCaptureSample(WINBIO_SESSION_HANDLE SessionHandle,
                                        WINBIO_BIR_PURPOSE Purpose, WINBIO_BIR_DATA_FLAGS Flags,
                                        WINBIO_UNIT_ID* UnitId, PWINBIO_BIR* Sample,
                                        SIZE_T* SampleSize, WINBIO_REJECT_DETAIL* RejectDetail) {
  if (Sample == nullptr || SampleSize == nullptr) {
    return E_POINTER;
  }
  *Sample = nullptr;
  *SampleSize = 0;
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kCaptureSample,
                                     Payload(CaptureSampleRequest{Purpose, Flags}), reply);
  if (result == S_OK || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(RejectDetail, reply.rejectDetail);
  }
  if (result != S_OK) {
    return result;
  }
  if (reply.bytes.size() < sizeof(WINBIO_BIR)) {
    return E_FAIL;
  }
  auto* block =
      static_cast<WINBIO_BIR*>(TheBlocks().Allocate(reply.bytes.data(), reply.bytes.size()));
  if (block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *Sample = block;
  *SampleSize = reply.bytes.size();
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioDeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                         WINBIO_IDENTITY* Identity,
                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
  if (Identity == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kDeleteTemplate,
                     Payload(DeleteTemplateRequest{UnitId, *Identity, SubFactor}), reply);
}

WBIO_EXPORT HRESULT WinBioGetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_PROPERTY_TYPE PropertyType,
                                      WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                      PVOID* PropertyBuffer, SIZE_T* PropertyBufferSize) {
  if (PropertyBuffer == nullptr || PropertyBufferSize == nullptr) {
    return E_POINTER;
  }
  GetPropertyRequest request;
  request.type = PropertyType;
  request.id = PropertyId;
  request.unitId = UnitId;
  request.hasIdentity = Identity != nullptr;
  if (Identity != nullptr) {
    request.identity = *Identity;
  }
  request.subFactor = SubFactor;
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kGetProperty, Payload(request), reply);
  if (result != S_OK) {
    return result;
  }
  void* block = HandOut(reply.bytes);
  if (block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *PropertyBuffer = block;
  *PropertyBufferSize = reply.bytes.size();
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioFree(PVOID Address) {
  if (Address == nullptr) {
    return S_OK;
  }
  return TheBlocks().Release(Address) ? S_OK : E_INVALIDARG;
}

// ---------------------------------------------------------------------------------------------
// Not served yet: asynchronous sessions and framework handles, callbacks, event monitors,
// credentials, settings, focus, unit locking and control, properties that can be set.
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioAsyncOpenFramework(WINBIO_ASYNC_NOTIFICATION_METHOD, HWND, UINT,
                                             PWINBIO_ASYNC_COMPLETION_CALLBACK, PVOID, BOOL,
                                             WINBIO_FRAMEWORK_HANDLE*) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioCloseFramework(WINBIO_FRAMEWORK_HANDLE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioAsyncEnumServiceProviders(WINBIO_FRAMEWORK_HANDLE,
                                                    WINBIO_BIOMETRIC_TYPE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioAsyncEnumBiometricUnits(WINBIO_FRAMEWORK_HANDLE, WINBIO_BIOMETRIC_TYPE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioAsyncEnumDatabases(WINBIO_FRAMEWORK_HANDLE, WINBIO_BIOMETRIC_TYPE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioAsyncMonitorFrameworkChanges(WINBIO_FRAMEWORK_HANDLE,
                                                       WINBIO_FRAMEWORK_CHANGE_TYPE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioAsyncOpenSession(WINBIO_BIOMETRIC_TYPE, WINBIO_POOL_TYPE,
                                           WINBIO_SESSION_FLAGS, WINBIO_UNIT_ID*, SIZE_T,
                                           WINBIO_GUID*, WINBIO_ASYNC_NOTIFICATION_METHOD, HWND,
                                           UINT, PWINBIO_ASYNC_COMPLETION_CALLBACK, PVOID, BOOL,
                                           WINBIO_SESSION_HANDLE*) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioVerifyWithCallback(WINBIO_SESSION_HANDLE, WINBIO_IDENTITY*,
                                             WINBIO_BIOMETRIC_SUBTYPE, PWINBIO_VERIFY_CALLBACK,
                                             PVOID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioIdentifyWithCallback(WINBIO_SESSION_HANDLE, PWINBIO_IDENTIFY_CALLBACK,
                                               PVOID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioLocateSensorWithCallback(WINBIO_SESSION_HANDLE,
                                                   PWINBIO_LOCATE_SENSOR_CALLBACK, PVOID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioEnrollSelect(WINBIO_SESSION_HANDLE, ULONGLONG) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioEnrollCaptureWithCallback(WINBIO_SESSION_HANDLE,
                                                    PWINBIO_ENROLL_CAPTURE_CALLBACK, PVOID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioRegisterEventMonitor(WINBIO_SESSION_HANDLE, WINBIO_EVENT_TYPE,
                                               PWINBIO_EVENT_CALLBACK, PVOID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioUnregisterEventMonitor(WINBIO_SESSION_HANDLE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioMonitorPresence(WINBIO_SESSION_HANDLE, WINBIO_UNIT_ID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioCaptureSampleWithCallback(WINBIO_SESSION_HANDLE, WINBIO_BIR_PURPOSE,
                                                    WINBIO_BIR_DATA_FLAGS, PWINBIO_CAPTURE_CALLBACK,
                                                    PVOID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioLockUnit(WINBIO_SESSION_HANDLE, WINBIO_UNIT_ID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioUnlockUnit(WINBIO_SESSION_HANDLE, WINBIO_UNIT_ID) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioControlUnit(WINBIO_SESSION_HANDLE, WINBIO_UNIT_ID, WINBIO_COMPONENT,
                                      ULONG, UCHAR*, SIZE_T, UCHAR*, SIZE_T, SIZE_T*, ULONG*) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioControlUnitPrivileged(WINBIO_SESSION_HANDLE, WINBIO_UNIT_ID,
                                                WINBIO_COMPONENT, ULONG, UCHAR*, SIZE_T, UCHAR*,
                                                SIZE_T, SIZE_T*, ULONG*) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioSetProperty(WINBIO_SESSION_HANDLE, WINBIO_PROPERTY_TYPE,
                                      WINBIO_PROPERTY_ID, WINBIO_UNIT_ID, WINBIO_IDENTITY*,
                                      WINBIO_BIOMETRIC_SUBTYPE, PVOID, SIZE_T) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioSetCredential(WINBIO_CREDENTIAL_TYPE, UCHAR*, SIZE_T,
                                        WINBIO_CREDENTIAL_FORMAT) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioRemoveCredential(WINBIO_IDENTITY, WINBIO_CREDENTIAL_TYPE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioRemoveAllCredentials() {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioRemoveAllDomainCredentials() {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioGetCredentialState(WINBIO_IDENTITY, WINBIO_CREDENTIAL_TYPE,
                                             WINBIO_CREDENTIAL_STATE*) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioLogonIdentifiedUser(WINBIO_SESSION_HANDLE) {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioGetEnrolledFactors(WINBIO_IDENTITY*, WINBIO_BIOMETRIC_TYPE*) {
  return E_NOTIMPL;
}
// The settings functions return nothing; they report biometrics as not enabled.
WBIO_EXPORT void WinBioGetEnabledSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  Put(Value, BOOLEAN{0});
  Put(Source, WINBIO_SETTING_SOURCE_INVALID);
}
WBIO_EXPORT void WinBioGetLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  Put(Value, BOOLEAN{0});
  Put(Source, WINBIO_SETTING_SOURCE_INVALID);
}
WBIO_EXPORT void WinBioGetDomainLogonSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  Put(Value, BOOLEAN{0});
  Put(Source, WINBIO_SETTING_SOURCE_INVALID);
}
WBIO_EXPORT HRESULT WinBioAcquireFocus() {
  return E_NOTIMPL;
}
WBIO_EXPORT HRESULT WinBioReleaseFocus() {
  return E_NOTIMPL;
}

}  // extern "C"

// Every export has exactly the prototype the library's binding casts its address to.
#define WBIO_SAME(name)                                                 \
  static_assert(std::is_same_v<decltype(&WinBio##name), TWinBio##name>, \
                "WinBio" #name " differs from TWinBio" #name)
WBIO_SAME(EnumServiceProviders);
WBIO_SAME(EnumBiometricUnits);
WBIO_SAME(EnumDatabases);
WBIO_SAME(AsyncOpenFramework);
WBIO_SAME(CloseFramework);
WBIO_SAME(AsyncEnumServiceProviders);
WBIO_SAME(AsyncEnumBiometricUnits);
WBIO_SAME(AsyncEnumDatabases);
WBIO_SAME(AsyncMonitorFrameworkChanges);
WBIO_SAME(OpenSession);
WBIO_SAME(AsyncOpenSession);
WBIO_SAME(CloseSession);
WBIO_SAME(Verify);
WBIO_SAME(VerifyWithCallback);
WBIO_SAME(Identify);
WBIO_SAME(IdentifyWithCallback);
WBIO_SAME(Wait);
WBIO_SAME(Cancel);
WBIO_SAME(LocateSensor);
WBIO_SAME(LocateSensorWithCallback);
WBIO_SAME(EnrollBegin);
WBIO_SAME(EnrollSelect);
WBIO_SAME(EnrollCapture);
WBIO_SAME(EnrollCaptureWithCallback);
WBIO_SAME(EnrollCommit);
WBIO_SAME(EnrollDiscard);
WBIO_SAME(EnumEnrollments);
WBIO_SAME(RegisterEventMonitor);
WBIO_SAME(UnregisterEventMonitor);
WBIO_SAME(MonitorPresence);
WBIO_SAME(CaptureSample);
WBIO_SAME(CaptureSampleWithCallback);
WBIO_SAME(DeleteTemplate);
WBIO_SAME(LockUnit);
WBIO_SAME(UnlockUnit);
WBIO_SAME(ControlUnit);
WBIO_SAME(ControlUnitPrivileged);
WBIO_SAME(GetProperty);
WBIO_SAME(SetProperty);
WBIO_SAME(Free);
WBIO_SAME(SetCredential);
WBIO_SAME(RemoveCredential);
WBIO_SAME(RemoveAllCredentials);
WBIO_SAME(RemoveAllDomainCredentials);
WBIO_SAME(GetCredentialState);
WBIO_SAME(LogonIdentifiedUser);
WBIO_SAME(GetEnrolledFactors);
WBIO_SAME(GetEnabledSetting);
WBIO_SAME(GetLogonSetting);
WBIO_SAME(GetDomainLogonSetting);
WBIO_SAME(AcquireFocus);
WBIO_SAME(ReleaseFocus);
#undef WBIO_SAME
