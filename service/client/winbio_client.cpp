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
//  - focus: every process counts as having it (the service serves sessions in arrival order),
//    so WinBioAcquireFocus and WinBioReleaseFocus succeed while the service answers;
//  - the window-message notification of asynchronous handles: E_NOTIMPL.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "client_core.h"
#include "service_start.h"
#include "wyn/platform.h"

// Turns each exported C call into argument checks, an encoded request and one of three routes.
// Calls on an asynchronous handle become an AsyncOp submitted to its queue; calls on a synchronous
// session go through SessionCall, which holds the session's call mutex for the whole exchange;
// enumerations, cancels and pings share the ControlChannel. CallWithCallback wraps SessionCall in
// a thread and counts it, so that a wait or a close can tell when the callbacks have ended. Where
// both session mutexes are needed, call is taken before callbackMutex. The static unloadHook takes
// all of it down in a fixed order.
#define WBIO_EXPORT __attribute__((visibility("default")))

using namespace wyn::service;
using namespace wyn::service::client;

namespace {

// Copies the elements into one tracked block of size() * sizeof(T) bytes, which the caller later
// gives to WinBioFree. Null has two meanings here, an empty list or no memory, so callers test
// "not empty and null" before they report E_OUTOFMEMORY.
template <class T>
T* HandOut(const std::vector<T>& values) {
  if (values.empty()) {
    return nullptr;
  }
  return static_cast<T*>(TheBlocks().Allocate(values.data(), values.size() * sizeof(T)));
}

// Output parameters written through here are optional: the application may pass null for those it
// does not want. Outputs that a function insists on are checked with E_POINTER before the request
// is sent instead.
template <class T>
void Put(T* out, const T& value) {
  if (out != nullptr) {
    *out = value;
  }
}

// ---------------------------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------------------------

// Connects, starting the service first when it is stopped and starts on demand.
bool ConnectOrStart(Channel& channel) {
  // The second Connect runs only when the start succeeded. A service that is running costs one
  // connect and never reaches the start rules; one that is stopped and may not be started fails
  // after a single attempt.
  return channel.Connect() || (StartServiceOnDemand() && channel.Connect());
}

// One connection shared by calls that need no session of their own, or that must not use the
// session's connection because a request is waiting there. It is opened by the first call that
// needs it, not when the module is loaded.
class ControlChannel {
 public:
  // One request on the shared connection; a broken connection is reopened once (the service may
  // have restarted since the last call). False when no service answers.
  bool Call(Op op, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& reply) {
    // Held for the whole exchange, including a start of the service, so requests and replies of
    // different threads cannot mix on the one socket. Callers on this connection therefore take
    // turns.
    std::lock_guard lock(mutex_);
    // Two rounds at most: when the service has restarted, round 0 fails on the stale connection
    // and round 1 connects again and repeats the request. A request whose reply was lost may so be
    // sent twice, which matters when choosing what goes through this connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // A forked child inherits the parent's socket. Using it would mix the two processes'
      // requests and replies on one stream, so a differing process id forces a new connection even
      // though the old one still looks open.
      if (!channel_.Connected() || owner_ != ::getpid()) {
        channel_.Close();  // after a fork this closes only this process's copy
        if (!ConnectOrStart(channel_)) {
          return false;
        }
        // Recorded only after a successful connect, so a failed attempt leaves the next call to
        // connect again.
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
  // The process that opened channel_. The initial 0 is no process's own id, so the first call
  // connects.
  pid_t owner_ = 0;
};

// A second pointer to the object that Control() makes, kept so that the unload hook can delete it.
// It stays null when no call has used the control connection, and deleting null does nothing, so
// the hook need not create the object just to destroy it.
ControlChannel* controlInstance = nullptr;

ControlChannel& Control() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together, so one ControlChannel is made and both pointers refer to it.
  static ControlChannel* control = controlInstance = new ControlChannel();
  return *control;
}

// The unload hook: stops and joins every thread of the module, ends the connections and releases
// what is still handed out.
struct Unload {
  // Runs when the module's static objects are destroyed. The order matters: first the threads are
  // told to stop, then whatever they may be blocked on is ended, then they are joined, and only
  // after that are the objects they use deleted.
  ~Unload() {
    BeginUnload();  // from here on no thread of the module calls the application
    // The vector holds a reference to each session until clear() below, so the mutexes and
    // descriptors used in the two loops stay valid while threads finish with them.
    std::vector<std::shared_ptr<Session>> sessions = Sessions().TakeAll();
    for (const auto& session : sessions) {
      if (session->async) {
        session->async->Stop();
      }
      std::shared_ptr<EventMonitor> monitor;
      {
        // The monitor is moved out under the lock but stopped after it is released. An event
        // callback that is calling the module on the same session at that moment can then still
        // take monitorMutex.
        std::lock_guard lock(session->monitorMutex);
        monitor = std::move(session->monitor);
      }
      if (monitor) {
        monitor->Stop();
      }
    }
    // A ...WithCallback call may wait for a touch: ending its connection lets it return.
    for (const auto& session : sessions) {
      // The same mutex guards the making of unblockFd in CallWithCallback, so the value is read
      // whole. It is -1 when the session never had a callback call or the duplicate could not be
      // made.
      std::lock_guard lock(session->callbackMutex);
      if (session->unblockFd >= 0) {
        ::shutdown(session->unblockFd, SHUT_RDWR);
      }
    }
    // Has to follow the stops and the shutdowns: a thread still blocked in a read would otherwise
    // keep this join waiting.
    Threads().JoinAll();
    // The threads hold references of their own, which are gone after the join, so the sessions'
    // connections end here rather than under a running call.
    sessions.clear();
    // The control connection goes after the join because work on the module's threads, such as a
    // callback that cancels a session, may use it up to that point. The pointer is cleared as the
    // object is deleted.
    delete std::exchange(controlInstance, nullptr);
    ReleaseSingletons();
  }
} unloadHook;

std::shared_ptr<Session> FindKind(WINBIO_SESSION_HANDLE handle, Session::Kind kind) {
  std::shared_ptr<Session> session = Sessions().Find(handle);
  return session && session->kind == kind ? session : nullptr;
}

// The queue of an asynchronous session; null for anything else.
std::shared_ptr<AsyncQueue> AsyncSession(WINBIO_SESSION_HANDLE handle) {
  // A synchronous, framework or unknown handle gives null alike. Callers then go on to
  // SessionCall, which looks the handle up again and turns the last two into E_HANDLE, so they
  // need no check of their own.
  const std::shared_ptr<Session> session = FindKind(handle, Session::Kind::kAsynchronous);
  return session ? session->async : nullptr;
}

// A request on a synchronous session's own connection. The reply is decoded into `reply`.
HRESULT SessionCall(WINBIO_SESSION_HANDLE handle, Op op, const std::vector<std::uint8_t>& payload,
                    OperationReply& reply) {
  // This reference keeps the session alive through the exchange even if another thread closes the
  // handle and takes it out of the table meanwhile.
  const std::shared_ptr<Session> session = FindKind(handle, Session::Kind::kSynchronous);
  if (!session) {
    return E_HANDLE;
  }
  // Tries the lock and does not wait, because a request may last until somebody touches the
  // sensor. A second request on the session is refused at once instead of queueing behind the
  // first.
  std::unique_lock lock(session->call, std::try_to_lock);
  if (!lock.owns_lock()) {
    return WINBIO_E_SESSION_BUSY;  // one operation at a time per session
  }
  std::vector<std::uint8_t> bytes;
  // False means that the exchange itself failed, and reply keeps the values the caller gave it. A
  // failure reported by the service comes as a reply and is returned further down.
  if (!session->channel.Call(op, payload, bytes)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const std::optional<OperationReply> decoded = DecodeOperationReply(bytes);
  if (!decoded) {
    return E_FAIL;
  }
  // Filled for failure results too: a rejected capture still names its unit and reject detail. The
  // callers decide by the result which of the fields mean something.
  reply = *decoded;
  return reply.result;
}

std::vector<std::uint8_t> Empty() {
  return {};
}

// Encodes a request into the bytes that travel. The Encode overload is chosen by the request's
// type, so a new kind of request needs its own overload and no change here.
template <class Request>
std::vector<std::uint8_t> Payload(const Request& request) {
  Writer w;
  Encode(w, request);
  return w.Take();
}

std::vector<std::uint8_t> U32Payload(std::uint32_t value) {
  Writer w;
  w.U32(value);
  return w.Take();
}

// Builds the part every queued operation shares. Callers add the arguments that belong to their
// operation, such as unitId or identity, before they submit it; after the move into the queue they
// no longer hold the operation.
std::shared_ptr<AsyncOp> NewOp(WINBIO_OPERATION_TYPE operation, Op request,
                               std::vector<std::uint8_t> payload) {
  auto op = std::make_shared<AsyncOp>();
  op->operation = operation;
  op->request = request;
  op->payload = std::move(payload);
  return op;
}

// The synchronous session whose ...WithCallback call the current thread runs, if any: from its
// own callback, a close or a wait must not wait for that callback.
thread_local const Session* callbackSession = nullptr;

// A ...WithCallback call: on an asynchronous session it joins the session's queue; on a
// synchronous one it runs on a thread of its own. Either way `report` gets the outcome.
HRESULT CallWithCallback(WINBIO_SESSION_HANDLE handle, WINBIO_OPERATION_TYPE operation, Op request,
                         std::vector<std::uint8_t> payload,
                         std::function<void(HRESULT, const OperationReply&)> report) {
  // The queue supplies the thread and the order in this case, so the session's callback count is
  // not touched. Setting callback makes the outcome go to report for this one operation.
  if (const std::shared_ptr<AsyncQueue> queue = AsyncSession(handle)) {
    auto op = NewOp(operation, request, std::move(payload));
    op->callback = std::move(report);
    return queue->Submit(std::move(op));
  }
  const std::shared_ptr<Session> session = FindKind(handle, Session::Kind::kSynchronous);
  if (!session) {
    return E_HANDLE;
  }
  {
    // Only a probe, which turns away a session that is visibly busy with an immediate result. It
    // is released before the thread runs, and SessionCall takes the lock again there, so a busy
    // result may also arrive through report.
    std::unique_lock probe(session->call, std::try_to_lock);
    if (!probe.owns_lock()) {
      return WINBIO_E_SESSION_BUSY;
    }
    std::lock_guard lock(session->callbackMutex);
    // Made once per session, and before the thread can block, because the unload hook needs a
    // descriptor to shut down. Shutting down a duplicate ends the shared connection while the
    // channel keeps its own descriptor. The close-on-exec form keeps it out of programs this
    // process runs.
    if (session->unblockFd < 0 && session->channel.Connected()) {
      session->unblockFd = ::fcntl(session->channel.Descriptor(), F_DUPFD_CLOEXEC, 0);
    }
    // Counted before the thread exists. If WinBioWait is called right after this function returns,
    // it sees 1 and blocks even when the new thread has not run yet; counting inside the thread
    // would let it see 0 and return early.
    ++session->callbacks;
  }
  // Undoes the increment and wakes the waiters. It has to run exactly once for each increment,
  // whether the thread ran or could not be started, or a later wait or close would never return.
  const auto finished = [session] {
    std::lock_guard lock(session->callbackMutex);
    --session->callbacks;
    session->callbacksDone.notify_all();
  };
  // The lambda owns what it uses: the session reference, the payload and the report. It passes the
  // handle rather than the session to SessionCall, so a handle closed before the thread gets going
  // yields E_HANDLE through report.
  const bool started = Threads().Spawn([session, handle, request, payload = std::move(payload),
                                        report = std::move(report), finished] {
    HRESULT result = E_FAIL;
    OperationReply reply;
    // An exception must not skip the report or finished() below, so it becomes a result here.
    // After one, reply holds its default values unless SessionCall had already filled it.
    try {
      result = SessionCall(handle, request, payload, reply);
    } catch (const std::bad_alloc&) {
      result = E_OUTOFMEMORY;
    } catch (...) {
      result = E_FAIL;
    }
    // Set just around the application's callback and compared by address only. SessionCall has
    // returned by now and freed the call mutex, so the callback may start another request on this
    // session.
    callbackSession = session.get();
    if (!Unloading()) {
      try {
        report(result, reply);
      } catch (...) {
        // The application's callback threw: it stays on this thread, which ends normally.
      }
    }
    callbackSession = nullptr;
    // Comes after the callback, so a count of 0 means that the callbacks have returned and not
    // merely that their requests were answered. It also runs when the report was skipped because
    // of an unload.
    finished();
  });
  // No thread means no report, so the failure is this function's own result and the count goes
  // back to what it was.
  if (!started) {
    finished();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Shared body of the three synchronous enumerations. The type of the caller's array parameter
// selects Record, and with it the decoder and the element size of the block. The two outputs are
// written only on success, so a failing call leaves the caller's variables alone.
template <class Record>
HRESULT Enumerate(Op op, WINBIO_BIOMETRIC_TYPE factor, Record** array, SIZE_T* count) {
  if (array == nullptr || count == nullptr) {
    return E_POINTER;
  }
  std::vector<std::uint8_t> reply;
  if (!Control().Call(op, U32Payload(factor), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  HRESULT result = S_OK;
  // DecodeRecords sets result by reference to what the service answered. Null means the reply
  // could not be read, which is E_FAIL; a reply that was read but carries a failure is returned as
  // that failure.
  const auto records = DecodeRecords<Record>(reply, result);
  if (!records) {
    return E_FAIL;
  }
  if (result != S_OK) {
    return result;
  }
  Record* block = HandOut(*records);
  // With no records the call still succeeds, with a null array and a count of 0. Three records
  // without memory for them fail here, and the outputs stay unwritten.
  if (!records->empty() && block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *array = block;
  *count = records->size();
  return S_OK;
}

// The open request of both open functions; false for a bad argument (`result` says which).
bool OpenRequest(WINBIO_BIOMETRIC_TYPE factor, WINBIO_POOL_TYPE pool, WINBIO_SESSION_FLAGS flags,
                 WINBIO_UNIT_ID* units, SIZE_T unitCount, WINBIO_GUID* databaseId,
                 OpenSessionRequest& request, HRESULT& result) {
  // A null array is fine with a count of 0, which leaves request.units empty. With a count of 2 it
  // is E_POINTER, since the copy below would read through null.
  if (units == nullptr && unitCount != 0) {
    result = E_POINTER;
    return false;
  }
  // Checked before the copy, so an absurd count is refused without reading that many elements from
  // the caller's array.
  if (unitCount > kMaxUnitsPerSession) {
    result = E_INVALIDARG;
    return false;
  }
  request.factor = factor;
  request.pool = pool;
  request.flags = flags;
  if (units != nullptr) {
    request.units.assign(units, units + unitCount);
  }
  // WINBIO_DB_DEFAULT, _BOOTSTRAP and _ONCHIP are numbers, not addresses.
  switch (reinterpret_cast<std::uintptr_t>(databaseId)) {
    // The pointer's numeric value is compared, and nothing is read through it in these first four
    // cases. For example, a databaseId whose value is 2 sends kBootstrap and no GUID.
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
      // Any other value is taken as the address of a GUID. It is copied into the request, so the
      // caller's variable is not needed once this function returns.
      request.database = DatabaseRef::kGuid;
      request.databaseId = *databaseId;
      break;
  }
  return true;
}

// Opens a service session on `channel`; S_OK fills `opened`.
HRESULT OpenOn(Channel& channel, const OpenSessionRequest& request, OpenSessionReply& opened) {
  if (!ConnectOrStart(channel)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  std::vector<std::uint8_t> reply;
  if (!channel.Call(Op::kOpenSession, Payload(request), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  // The result is read before the body is decoded, so a refused open returns the service's own
  // code and not the E_FAIL of a reply that has no session to decode.
  const HRESULT result = ReplyResult(reply);
  if (result != S_OK) {
    return result;
  }
  const std::optional<OpenSessionReply> decoded = DecodeOpenSessionReply(reply);
  if (!decoded) {
    return E_FAIL;
  }
  opened = *decoded;
  return S_OK;
}

// Checks the notification arguments of both asynchronous open functions before they connect. The
// method is judged first, so a window-message request gets E_NOTIMPL even when its routine is
// null, and E_POINTER is left for the callback method without a routine.
HRESULT CheckNotification(WINBIO_ASYNC_NOTIFICATION_METHOD method,
                          PWINBIO_ASYNC_COMPLETION_CALLBACK routine) {
  if (method == WINBIO_ASYNC_NOTIFY_MESSAGE) {
    return E_NOTIMPL;  // there are no windows to post completions to
  }
  if (method != WINBIO_ASYNC_NOTIFY_CALLBACK) {
    return E_INVALIDARG;
  }
  return routine == nullptr ? E_POINTER : S_OK;
}

// Ends a session's event monitor, if it has one.
void StopMonitor(Session& session) {
  std::shared_ptr<EventMonitor> monitor;
  {
    // Moving the pointer out leaves the session without a monitor, so of two threads that stop it
    // together only one gets it, and a new monitor can be registered afterwards. Stop is called
    // without the lock, so event callbacks that use the session are not held up by it.
    std::lock_guard lock(session.monitorMutex);
    monitor = std::move(session.monitor);
  }
  if (monitor) {
    monitor->Stop();
  }
}

// The service's session behind a handle of either kind.
bool ServiceSessionOf(Session& session, std::uint32_t& id, CancelToken& token) {
  // An asynchronous session may still be opening, so its queue says whether there is a service
  // session yet. A synchronous one has its id and token before its handle is given out. A
  // framework handle has no service session and gives false.
  if (session.kind == Session::Kind::kAsynchronous) {
    return session.async->ServiceSession(id, token);
  }
  id = session.serviceId;
  token = session.token;
  return session.kind == Session::Kind::kSynchronous;
}

// Sends a ping and looks only at whether a reply came. It goes through ConnectOrStart when there
// is no connection, so asking may itself start a stopped demand-start service.
bool ServiceAnswers() {
  std::vector<std::uint8_t> reply;
  return Control().Call(Op::kPing, {}, reply);
}

// Shared body of the asynchronous enumerations. The return value says only whether the request was
// queued; the records, or the service's failure, come with the completion.
HRESULT AsyncEnumerate(WINBIO_FRAMEWORK_HANDLE handle, WINBIO_OPERATION_TYPE operation, Op request,
                       WINBIO_BIOMETRIC_TYPE factor) {
  const std::shared_ptr<Session> framework = FindKind(handle, Session::Kind::kFramework);
  if (!framework) {
    return E_HANDLE;
  }
  return framework->async->Submit(NewOp(operation, request, U32Payload(factor)));
}
// Shared body of both control functions, which differ only in privileged. That flag goes into the
// request and also selects the operation type that an asynchronous completion reports.
HRESULT ControlUnitCall(WINBIO_SESSION_HANDLE handle, bool privileged, WINBIO_UNIT_ID unitId,
                        WINBIO_COMPONENT component, ULONG controlCode, UCHAR* sendBuffer,
                        SIZE_T sendBufferSize, UCHAR* receiveBuffer, SIZE_T receiveBufferSize,
                        SIZE_T* receiveDataSize, ULONG* operationStatus) {
  // A null buffer is allowed only with a size of 0, so a control code without input or output
  // passes null and 0.
  if ((sendBuffer == nullptr && sendBufferSize != 0) ||
      (receiveBuffer == nullptr && receiveBufferSize != 0)) {
    return E_POINTER;
  }
  // Both sizes are limited before anything is copied and before receiveBufferSize is narrowed to
  // 32 bits below.
  if (sendBufferSize > kMaxControlBuffer || receiveBufferSize > kMaxControlBuffer) {
    return E_INVALIDARG;
  }
  ControlUnitRequest request;
  request.unitId = unitId;
  request.component = component;
  request.controlCode = controlCode;
  request.privileged = privileged;
  if (sendBufferSize != 0) {
    request.send.assign(sendBuffer, sendBuffer + sendBufferSize);
  }
  request.receiveCapacity = static_cast<std::uint32_t>(receiveBufferSize);
  // The bytes to send are already in the payload. The operation carries the caller's two addresses
  // and sizes as well, next to the unit, component and control code, and the two output pointers
  // of this call are not used.
  if (const auto queue = AsyncSession(handle)) {
    auto op =
        NewOp(privileged ? WINBIO_OPERATION_CONTROL_UNIT_PRIVILEGED : WINBIO_OPERATION_CONTROL_UNIT,
              Op::kControlUnit, Payload(request));
    op->unitId = unitId;
    op->first = component;
    op->second = controlCode;
    op->sendBuffer = sendBuffer;
    op->sendBufferSize = sendBufferSize;
    op->receiveBuffer = receiveBuffer;
    op->receiveBufferSize = receiveBufferSize;
    return queue->Submit(std::move(op));
  }
  // Checked only on the synchronous path, because an asynchronous caller gets these two values
  // with the completion and may pass null for them.
  if (receiveDataSize == nullptr || operationStatus == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result = SessionCall(handle, Op::kControlUnit, Payload(request), reply);
  if (result != S_OK) {
    return result;
  }
  SIZE_T written = 0;
  // The copy decides whether the reply fits the caller's buffer. The outputs are set after it has
  // succeeded, and the driver's status is taken from rejectDetail, the reply field that carries it
  // for this operation.
  const HRESULT copied = CopyControlReply(reply.bytes, receiveBuffer, receiveBufferSize, written);
  if (copied != S_OK) {
    return copied;
  }
  *receiveDataSize = written;
  *operationStatus = reply.rejectDetail;
  return S_OK;
}
// Builds the address of a property, shared by the get and set functions. The identity is optional:
// hasIdentity tells the service whether one was given, so a null pointer is not mistaken for an
// identity with default contents.
GetPropertyRequest PropertyRequest(WINBIO_PROPERTY_TYPE type, WINBIO_PROPERTY_ID id,
                                   WINBIO_UNIT_ID unitId, const WINBIO_IDENTITY* identity,
                                   WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  GetPropertyRequest request;
  request.type = type;
  request.id = id;
  request.unitId = unitId;
  request.hasIdentity = identity != nullptr;
  if (identity != nullptr) {
    request.identity = *identity;
  }
  request.subFactor = subFactor;
  return request;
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
  // The connection is made on the calling thread, so an absent service is this call's result and
  // no completion is ever delivered for it.
  Channel channel;
  if (!channel.Connect()) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  auto framework = std::make_shared<Session>();
  framework->kind = Session::Kind::kFramework;
  framework->owner = ::getpid();
  // The queue takes over the descriptor, because the local Channel ends with this function while
  // the handle goes on using the connection.
  framework->async =
      std::make_shared<AsyncQueue>(channel.Release(), true, CallbackRoutine, UserData);
  const WINBIO_FRAMEWORK_HANDLE handle = Sessions().Add(framework);
  // The open completes at once: the connection is all a framework handle needs.
  auto open = NewOp(WINBIO_OPERATION_OPEN_FRAMEWORK, Op::kPing, Empty());
  // Tells the queue to complete this operation without sending anything. The kPing given to NewOp
  // merely fills the request field.
  open->hasRequest = false;
  // Start needs the handle, so the table entry has to exist first. If no completion thread can be
  // made, the entry is taken out again and the caller gets no handle.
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
  // Removed first, so that later calls with the handle get E_HANDLE and no new one can find the
  // queue. The local reference keeps the queue alive until this function has finished with it.
  Sessions().Remove(FrameworkHandle);
  auto close = NewOp(WINBIO_OPERATION_CLOSE_FRAMEWORK, Op::kPing, Empty());
  close->hasRequest = false;
  const HRESULT result = framework->async->Close(std::move(close));
  // Waiting on the completion thread would be waiting for itself, so a close made from the
  // completion routine returns at once and the close completes after the routine has returned.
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
  // Compared for equality and not tested as a bit, so the unit flag combined with any other flag
  // is refused, as is 0.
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
  // Kind keeps its default, kSynchronous. The session enters the table only after the service has
  // opened it, so no other thread can find it half made, and a failed open has no entry to take
  // back.
  auto session = std::make_shared<Session>();
  session->owner = ::getpid();
  OpenSessionReply opened;
  result = OpenOn(session->channel, request, opened);
  if (result != S_OK) {
    return result;
  }
  // The id and token name the session to the service on other connections, as a cancel and an
  // event monitor do. Requests on the session's own channel are sent without them.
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
  // The arguments are checked before any connection is made, so a bad call costs no exchange with
  // the service and causes no completion.
  HRESULT result = CheckNotification(NotificationMethod, CallbackRoutine);
  if (result != S_OK) {
    return result;
  }
  OpenSessionRequest request;
  if (!OpenRequest(Factor, PoolType, Flags, UnitArray, UnitCount, DatabaseId, request, result)) {
    return result;
  }
  Channel channel;
  // Built for both ways of opening. When the session is opened on this thread, the payload is not
  // sent again and the operation serves only to deliver the completion.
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
    // Without this the queue would ask the service to open a second session on the same
    // connection.
    open->hasRequest = false;
  }
  auto session = std::make_shared<Session>();
  session->kind = Session::Kind::kAsynchronous;
  session->owner = ::getpid();
  session->async =
      std::make_shared<AsyncQueue>(channel.Release(), false, CallbackRoutine, UserData);
  // Set before Start, so the completion routine of the open can already register a monitor. With
  // AsynchronousOpen the queue has no id or token to be given at this point.
  if (!AsynchronousOpen) {
    session->async->SetServiceSession(opened.sessionId, opened.token);
  }
  const WINBIO_SESSION_HANDLE handle = Sessions().Add(session);
  // Takes back the table entry when no completion thread can be made. The last references then go
  // with this function, and the connection with them.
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
  // Success here means that the cancel was passed to the queue. How each operation ended is told
  // by its own completion.
  if (session->async) {
    session->async->Cancel();
    return S_OK;
  }
  std::vector<std::uint8_t> reply;
  // Sent on the control connection, because the session's own one is occupied by the very request
  // that is to be cancelled. The token goes along since the service cannot tell the session from
  // the connection in this case.
  if (!Control().Call(Op::kCancel, Payload(CancelRequest{session->serviceId, session->token}),
                      reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  return ReplyResult(reply);
}

WBIO_EXPORT HRESULT WinBioCloseSession(WINBIO_SESSION_HANDLE SessionHandle) {
  // Looked up before it is removed, so a framework handle passed by mistake is refused and stays
  // in the table.
  const std::shared_ptr<Session> found = Sessions().Find(SessionHandle);
  if (!found || found->kind == Session::Kind::kFramework) {
    return E_HANDLE;
  }
  // Of two threads closing the same handle, one gets the session here and the other gets null and
  // E_HANDLE, so the close request is sent once.
  const std::shared_ptr<Session> session = Sessions().Remove(SessionHandle);
  if (!session) {
    return E_HANDLE;
  }
  // The monitor reads a connection of its own, which the end of the session's connection would not
  // stop.
  StopMonitor(*session);
  if (session->async) {
    // The close is queued like any other operation and has a completion of its own, in contrast to
    // the synchronous path below, which sends it from this thread.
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
    // The outcome is not looked at, since the wait that follows is needed either way. The running
    // request returns its own result to the thread that made it.
    Control().Call(Op::kCancel, Payload(CancelRequest{session->serviceId, session->token}),
                   ignored);
    lock.lock();
  }
  std::vector<std::uint8_t> reply;
  // Sent with call still held, so the close cannot overlap a request that found the session before
  // it was removed.
  const bool answered = session->channel.Call(Op::kCloseSession, Empty(), reply);
  lock.unlock();
  // A close made from the session's own callback finds a count of at least 1, its own, which drops
  // only after the callback returns. Waiting for 0 there would never end.
  if (callbackSession != session.get()) {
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
  if (callbackSession == session.get()) {
    return WINBIO_E_INVALID_OPERATION;  // from a callback the wait would wait for itself
  }
  // Waits for callback calls first and plain calls second. The count covers a call from before its
  // thread starts until its callback has returned, while the call mutex covers just the exchange.
  std::unique_lock callbacks(session->callbackMutex);
  session->callbacksDone.wait(callbacks, [&] { return session->callbacks == 0; });
  // Has to be released before call is taken. CallWithCallback locks call and then callbackMutex;
  // holding callbackMutex here while waiting for call would let the two threads block each other.
  callbacks.unlock();
  std::lock_guard lock(session->call);  // returns once no operation of the session runs
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioVerify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                                 WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID* UnitId,
                                 BOOLEAN* Match, WINBIO_REJECT_DETAIL* RejectDetail) {
  // Checked before the kind of handle is known, because both paths copy the identity into the
  // request.
  if (Identity == nullptr) {
    return E_POINTER;
  }
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op =
        NewOp(WINBIO_OPERATION_VERIFY, Op::kVerify, Payload(VerifyRequest{*Identity, SubFactor}));
    // Kept on the operation besides the encoded payload, so the completion can repeat the
    // arguments. Both are copies, so the caller's identity may go once this returns. The output
    // pointers are not used on this path.
    op->identity = *Identity;
    op->subFactor = SubFactor;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  const HRESULT result =
      SessionCall(SessionHandle, Op::kVerify, Payload(VerifyRequest{*Identity, SubFactor}), reply);
  // In these three cases the service did handle a touch, so the outputs mean something. With
  // WINBIO_E_NO_MATCH, Match becomes 0 and UnitId names the sensor that was used; with a busy
  // session or a lost service the caller's variables stay as they were.
  if (result == S_OK || result == WINBIO_E_NO_MATCH || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(Match, static_cast<BOOLEAN>(reply.flag ? 1 : 0));
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioVerifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                             WINBIO_IDENTITY* Identity,
                                             WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                             PWINBIO_VERIFY_CALLBACK VerifyCallback,
                                             PVOID VerifyCallbackContext) {
  if (Identity == nullptr || VerifyCallback == nullptr) {
    return E_POINTER;
  }
  // The identity is copied into the payload before this returns. The lambda holds just the routine
  // and its context, which is passed back untouched, so the context has to stay valid until the
  // callback has been called.
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_VERIFY, Op::kVerify,
      Payload(VerifyRequest{*Identity, SubFactor}),
      [VerifyCallback, VerifyCallbackContext](HRESULT status, const OperationReply& reply) {
        VerifyCallback(VerifyCallbackContext, status, reply.unitId,
                       static_cast<BOOLEAN>(reply.flag ? 1 : 0), reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioIdentify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId,
                                   WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                   WINBIO_REJECT_DETAIL* RejectDetail) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_IDENTIFY, Op::kIdentify, Empty()));
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kIdentify, Empty(), reply);
  // Who it was is known only on success. The unit and the reject detail are also given for an
  // unknown finger or a bad capture, so the outputs are written in two steps.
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

WBIO_EXPORT HRESULT WinBioIdentifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                               PWINBIO_IDENTIFY_CALLBACK IdentifyCallback,
                                               PVOID IdentifyCallbackContext) {
  if (IdentifyCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_IDENTIFY, Op::kIdentify, Empty(),
      [IdentifyCallback, IdentifyCallbackContext](HRESULT status, const OperationReply& reply) {
        // The callback takes a pointer it may write through, while reply is const, so it gets a
        // copy. The copy lives until the callback returns; an application that wants the identity
        // longer has to copy it.
        WINBIO_IDENTITY identity = reply.identity;
        IdentifyCallback(IdentifyCallbackContext, status, reply.unitId, &identity, reply.subFactor,
                         reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioLocateSensor(WINBIO_SESSION_HANDLE SessionHandle,
                                       WINBIO_UNIT_ID* UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_LOCATE_SENSOR, Op::kLocateSensor, Empty()));
  }
  // The unit id is the whole answer of this operation, so it is written on success only and a
  // failure leaves the caller's variable unchanged.
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kLocateSensor, Empty(), reply);
  if (result == S_OK) {
    Put(UnitId, reply.unitId);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioLocateSensorWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                   PWINBIO_LOCATE_SENSOR_CALLBACK LocateCallback,
                                                   PVOID LocateCallbackContext) {
  if (LocateCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_LOCATE_SENSOR, Op::kLocateSensor, Empty(),
      [LocateCallback, LocateCallbackContext](HRESULT status, const OperationReply& reply) {
        LocateCallback(LocateCallbackContext, status, reply.unitId);
      });
}

WBIO_EXPORT HRESULT WinBioEnrollBegin(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_ENROLL_BEGIN, Op::kEnrollBegin,
                    Payload(EnrollBeginRequest{SubFactor, UnitId}));
    op->subFactor = SubFactor;
    op->unitId = UnitId;
    return queue->Submit(std::move(op));
  }
  // The call needs the reply only for its result; nothing else in it goes back to the caller. The
  // same holds for the other operations here that declare a reply and return SessionCall directly.
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollBegin,
                     Payload(EnrollBeginRequest{SubFactor, UnitId}), reply);
}

WBIO_EXPORT HRESULT WinBioEnrollSelect(WINBIO_SESSION_HANDLE SessionHandle,
                                       ULONGLONG SelectorValue) {
  // Encoded once for both paths. The asynchronous one takes the buffer out of the writer and
  // returns, so the synchronous one still finds it filled.
  Writer w;
  w.U64(SelectorValue);
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_ENROLL_SELECT, Op::kEnrollSelect, w.Take());
    op->selector = SelectorValue;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollSelect, w.Data(), reply);
}

WBIO_EXPORT HRESULT WinBioEnrollCapture(WINBIO_SESSION_HANDLE SessionHandle,
                                        WINBIO_REJECT_DETAIL* RejectDetail) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_ENROLL_CAPTURE, Op::kEnrollCapture, Empty()));
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnrollCapture, Empty(), reply);
  // WINBIO_I_MORE_DATA is the normal answer while the enrollment needs further touches, so it
  // counts as an answered capture and its detail is passed on. The caller repeats the capture for
  // as long as it gets this result.
  if (result == S_OK || result == WINBIO_I_MORE_DATA || result == WINBIO_E_BAD_CAPTURE) {
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioEnrollCaptureWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                    PWINBIO_ENROLL_CAPTURE_CALLBACK EnrollCallback,
                                                    PVOID EnrollCallbackContext) {
  if (EnrollCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_ENROLL_CAPTURE, Op::kEnrollCapture, Empty(),
      [EnrollCallback, EnrollCallbackContext](HRESULT status, const OperationReply& reply) {
        EnrollCallback(EnrollCallbackContext, status, reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioEnrollCommit(WINBIO_SESSION_HANDLE SessionHandle,
                                       WINBIO_IDENTITY* Identity, BOOLEAN* IsNewTemplate) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_ENROLL_COMMIT, Op::kEnrollCommit, Empty()));
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnrollCommit, Empty(), reply);
  // For a commit, the reply's flag says whether the template is new; for a verify the same field
  // says whether the finger matched.
  if (result == S_OK) {
    Put(Identity, reply.identity);
    Put(IsNewTemplate, static_cast<BOOLEAN>(reply.flag ? 1 : 0));
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioEnrollDiscard(WINBIO_SESSION_HANDLE SessionHandle) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_ENROLL_DISCARD, Op::kEnrollDiscard, Empty()));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollDiscard, Empty(), reply);
}

WBIO_EXPORT HRESULT WinBioEnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle,
                                          WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                          WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                                          SIZE_T* SubFactorCount) {
  if (Identity == nullptr) {
    return E_POINTER;
  }
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_ENUM_ENROLLMENTS, Op::kEnumEnrollments,
                    Payload(EnumEnrollmentsRequest{UnitId, *Identity}));
    op->unitId = UnitId;
    op->identity = *Identity;
    return queue->Submit(std::move(op));
  }
  // Needed only for a synchronous call, so it is checked after the queue has had its chance. An
  // asynchronous caller receives the list in its completion and may pass null for both.
  if (SubFactorArray == nullptr || SubFactorCount == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnumEnrollments,
                                     Payload(EnumEnrollmentsRequest{UnitId, *Identity}), reply);
  if (result != S_OK) {
    return result;
  }
  WINBIO_BIOMETRIC_SUBTYPE* block = HandOut(reply.bytes);
  // The reply's bytes are the sub-factors themselves, one each, so their number is also the count.
  // Without enrollments the call succeeds with a null array and 0.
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
  if (const auto queue = AsyncSession(SessionHandle)) {
    // The sample arrives with the completion and lives as long as its record.
    return queue->Submit(NewOp(WINBIO_OPERATION_CAPTURE_SAMPLE, Op::kCaptureSample,
                               Payload(CaptureSampleRequest{Purpose, Flags})));
  }
  // Both outputs are required and then cleared before the request goes out, so whatever fails
  // later, the caller is left with null and 0 and not with an old pointer it might free.
  if (Sample == nullptr || SampleSize == nullptr) {
    return E_POINTER;
  }
  *Sample = nullptr;
  *SampleSize = 0;
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kCaptureSample,
                                     Payload(CaptureSampleRequest{Purpose, Flags}), reply);
  // A bad capture has no sample, but its unit and reject detail let the application tell the user
  // what to do better, so they are set before the failure is returned.
  if (result == S_OK || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(RejectDetail, reply.rejectDetail);
  }
  if (result != S_OK) {
    return result;
  }
  // A shorter reply could not hold even the fixed header that the caller will read through the
  // returned pointer.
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

WBIO_EXPORT HRESULT WinBioCaptureSampleWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                    WINBIO_BIR_PURPOSE Purpose,
                                                    WINBIO_BIR_DATA_FLAGS Flags,
                                                    PWINBIO_CAPTURE_CALLBACK CaptureCallback,
                                                    PVOID CaptureCallbackContext) {
  if (CaptureCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_CAPTURE_SAMPLE, Op::kCaptureSample,
      Payload(CaptureSampleRequest{Purpose, Flags}),
      [CaptureCallback, CaptureCallbackContext](HRESULT status, const OperationReply& reply) {
        // The sample is the callback's to release with WinBioFree.
        WINBIO_BIR* sample = nullptr;
        SIZE_T size = 0;
        // The block is made on the thread that reports, just before the callback, so a call whose
        // report is skipped during an unload allocates nothing.
        if (status == S_OK && reply.bytes.size() >= sizeof(WINBIO_BIR)) {
          sample = static_cast<WINBIO_BIR*>(
              TheBlocks().Allocate(reply.bytes.data(), reply.bytes.size()));
          size = sample != nullptr ? reply.bytes.size() : 0;
          // The service's success is replaced, so the callback learns why there is no sample. The
          // parameter is this lambda's own copy, so nobody else sees the change.
          if (sample == nullptr) {
            status = E_OUTOFMEMORY;
          }
        }
        CaptureCallback(CaptureCallbackContext, status, reply.unitId, sample, size,
                        reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioDeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                         WINBIO_IDENTITY* Identity,
                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
  if (Identity == nullptr) {
    return E_POINTER;
  }
  // Encoded before the path is chosen and const, so NewOp receives a copy and the synchronous call
  // below uses the original.
  const auto payload = Payload(DeleteTemplateRequest{UnitId, *Identity, SubFactor});
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_DELETE_TEMPLATE, Op::kDeleteTemplate, payload);
    op->unitId = UnitId;
    op->identity = *Identity;
    op->subFactor = SubFactor;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kDeleteTemplate, payload, reply);
}

WBIO_EXPORT HRESULT WinBioLockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    // The unit is in the payload for the service and on the operation for the completion; the two
    // are set separately and have to agree.
    auto op = NewOp(WINBIO_OPERATION_LOCK_UNIT, Op::kLockUnit, U32Payload(UnitId));
    op->unitId = UnitId;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kLockUnit, U32Payload(UnitId), reply);
}

WBIO_EXPORT HRESULT WinBioUnlockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_UNLOCK_UNIT, Op::kUnlockUnit, U32Payload(UnitId));
    op->unitId = UnitId;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kUnlockUnit, U32Payload(UnitId), reply);
}

WBIO_EXPORT HRESULT WinBioControlUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                      WINBIO_COMPONENT Component, ULONG ControlCode,
                                      UCHAR* SendBuffer, SIZE_T SendBufferSize,
                                      UCHAR* ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                      SIZE_T* ReceiveDataSize, ULONG* OperationStatus) {
  return ControlUnitCall(SessionHandle, false, UnitId, Component, ControlCode, SendBuffer,
                         SendBufferSize, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize,
                         OperationStatus);
}

WBIO_EXPORT HRESULT WinBioControlUnitPrivileged(WINBIO_SESSION_HANDLE SessionHandle,
                                                WINBIO_UNIT_ID UnitId, WINBIO_COMPONENT Component,
                                                ULONG ControlCode, UCHAR* SendBuffer,
                                                SIZE_T SendBufferSize, UCHAR* ReceiveBuffer,
                                                SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize,
                                                ULONG* OperationStatus) {
  return ControlUnitCall(SessionHandle, true, UnitId, Component, ControlCode, SendBuffer,
                         SendBufferSize, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize,
                         OperationStatus);
}

WBIO_EXPORT HRESULT WinBioGetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_PROPERTY_TYPE PropertyType,
                                      WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                      PVOID* PropertyBuffer, SIZE_T* PropertyBufferSize) {
  const GetPropertyRequest request =
      PropertyRequest(PropertyType, PropertyId, UnitId, Identity, SubFactor);
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_GET_PROPERTY, Op::kGetProperty, Payload(request));
    op->unitId = UnitId;
    op->first = PropertyType;
    op->second = PropertyId;
    // Taken from the request and not through the parameter, which may be null. Without an identity
    // this copies the request's default one.
    op->identity = request.identity;
    op->subFactor = SubFactor;
    return queue->Submit(std::move(op));
  }
  // Asynchronous callers receive the property with the completion, so the two outputs are required
  // only from here on.
  if (PropertyBuffer == nullptr || PropertyBufferSize == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kGetProperty, Payload(request), reply);
  if (result != S_OK) {
    return result;
  }
  // An empty property is no block at all, as the completion of an asynchronous call gives it.
  void* block = HandOut(reply.bytes);
  // A property of 0 bytes is a success with a null buffer and size 0. Only a property that has
  // bytes and gets no block is out of memory.
  if (!reply.bytes.empty() && block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *PropertyBuffer = block;
  *PropertyBufferSize = reply.bytes.size();
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioSetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_PROPERTY_TYPE PropertyType,
                                      WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                      PVOID PropertyBuffer, SIZE_T PropertyBufferSize) {
  // There is no way to set an empty value: a size of 0 is refused with the same result as a null
  // buffer.
  if (PropertyBuffer == nullptr || PropertyBufferSize == 0) {
    return E_POINTER;
  }
  if (PropertyBufferSize > kMaxControlBuffer) {
    return E_INVALIDARG;
  }
  SetPropertyRequest request;
  request.property = PropertyRequest(PropertyType, PropertyId, UnitId, Identity, SubFactor);
  const auto* bytes = static_cast<const std::uint8_t*>(PropertyBuffer);
  // The value is copied into the request here, so the bytes that are sent are those the buffer
  // held at the time of the call, even when an asynchronous operation waits in the queue.
  request.value.assign(bytes, bytes + PropertyBufferSize);
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_SET_PROPERTY, Op::kSetProperty, Payload(request));
    op->unitId = UnitId;
    op->first = PropertyType;
    op->second = PropertyId;
    op->identity = request.property.identity;
    op->subFactor = SubFactor;
    op->propertyBuffer = PropertyBuffer;
    op->propertyBufferSize = PropertyBufferSize;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kSetProperty, Payload(request), reply);
}

WBIO_EXPORT HRESULT WinBioFree(PVOID Address) {
  // Freeing null succeeds, so a caller may free whatever an empty enumeration or property gave it
  // without looking first.
  if (Address == nullptr) {
    return S_OK;
  }
  // False covers an address the module never handed out, one already released, and a block that
  // belongs to another. Each gives E_INVALIDARG and leaves memory untouched.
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
  // The registration goes over a new connection, so the service has to be told by id and token
  // which session it belongs to.
  if (!ServiceSessionOf(*session, request.sessionId, request.token)) {
    return WINBIO_E_INVALID_OPERATION;  // an asynchronous open that has not completed yet
  }
  // Held from the test to the assignment at the end, across the exchange with the service. Two
  // threads registering at once therefore cannot both find no monitor: the second waits and gets
  // WINBIO_E_EVENT_MONITOR_ACTIVE.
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
  // The service has already accepted the registration by now, so a monitor whose thread cannot
  // start has to be stopped and is not stored in the session.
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
  // A session without a monitor is no error: StopMonitor does nothing then and the call still
  // succeeds.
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
  // The arguments are judged before the refusal, so a malformed call gets the error it would get
  // elsewhere. The format is tested as a range, from WINBIO_PASSWORD_GENERIC to
  // WINBIO_PASSWORD_PROTECTED, both included.
  if (Type != WINBIO_CREDENTIAL_PASSWORD || Format < WINBIO_PASSWORD_GENERIC ||
      Format > WINBIO_PASSWORD_PROTECTED) {
    return E_INVALIDARG;
  }
  return WINBIO_E_CRED_PROV_DISABLED;
}

WBIO_EXPORT HRESULT WinBioRemoveCredential(WINBIO_IDENTITY Identity, WINBIO_CREDENTIAL_TYPE Type) {
  // Removal accepts the password type and the "all" type, while WinBioGetCredentialState accepts
  // the password type alone, since a state belongs to one credential.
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
  // An unknown handle is reported before the general refusal, so callers can tell a wrong handle
  // from a missing feature.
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
  // The question is about an account and not a session, so it goes over the control connection and
  // needs no handle. The reply is decoded here because SessionCall, which does that for sessions,
  // is not involved.
  if (!Control().Call(Op::kEnrolledFactors, w.Data(), bytes)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const std::optional<OperationReply> reply = DecodeOperationReply(bytes);
  if (!reply) {
    return E_FAIL;
  }
  // The output is written only for a successful answer. The reply's flag then becomes the
  // fingerprint type or 0, as no other factor is reported.
  if (reply->result != S_OK) {
    return reply->result;
  }
  *EnrolledFactors = reply->flag ? WINBIO_TYPE_FINGERPRINT : 0;
  return S_OK;
}

WBIO_EXPORT void WinBioGetEnabledSetting(BOOLEAN* Value, WINBIO_SETTING_SOURCE_TYPE* Source) {
  // The setting functions return nothing and ask nobody: the values are fixed here, so they answer
  // the same while the service is stopped. Either pointer may be null.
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

WBIO_EXPORT HRESULT WinBioAcquireFocus() {
  // No focus is recorded, so an acquire needs no matching release. The ping behind it is what
  // makes the result depend on the service.
  return ServiceAnswers() ? S_OK : RPC_S_SERVER_UNAVAILABLE_HR;
}

WBIO_EXPORT HRESULT WinBioReleaseFocus() {
  return ServiceAnswers() ? S_OK : RPC_S_SERVER_UNAVAILABLE_HR;
}

// ---------------------------------------------------------------------------------------------
// For tests: blocks handed out and not yet released, and releases of anything else.
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT SIZE_T WynBioOutstandingBlocks() {
  // Counts what the application still has to free. Blocks owned by another block go with their
  // parent and have no release of their own.
  return TheBlocks().Live();
}

WBIO_EXPORT SIZE_T WynBioRefusedFrees() {
  return TheBlocks().Refused();
}

}  // extern "C"

// Every export has exactly the prototype the library's binding casts its address to.
#define WBIO_SAME(name)                                                 \
  static_assert(std::is_same_v<decltype(&WinBio##name), TWinBio##name>, \
                "WinBio" #name " differs from TWinBio" #name)
// Each line compares one function's address type with its typedef: WBIO_SAME(Verify) fails the
// build if WinBioVerify differs from TWinBioVerify in a parameter or in its return type. Callers
// that cast a looked-up address have no such check, so a new WinBio export needs a line here.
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
