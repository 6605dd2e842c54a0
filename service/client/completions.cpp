/*
 * Runs asynchronous handles: operations wait in a queue, and one thread per handle sends each
 * request, reads its reply and reports the outcome to a callback or as a heap record. Submit,
 * Cancel and Close only change state under mutex_ (Cancel may also write to the connection), while
 * Serve, Complete and Deliver do the rest on the completion thread. The reply is read and the
 * application called without mutex_, so new work can be queued meanwhile. Start has to come first,
 * a close operation ends the loop, and Stop ends it early with nothing more reported. The
 * remaining functions serve the exported calls, including callback calls on synchronous sessions,
 * which get a thread each.
 */
#include "completions.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace wyn::service::client {

// ---------------------------------------------------------------------------------------------
// Asynchronous handles
// ---------------------------------------------------------------------------------------------

AsyncQueue::AsyncQueue(int fd, bool framework, PWINBIO_ASYNC_COMPLETION_CALLBACK routine,
                       PVOID userData)
    : fd_(fd), framework_(framework), routine_(routine), userData_(userData) {}

// The queue owns the descriptor. The completion thread holds a shared_ptr to the queue, so the
// descriptor cannot be closed while that thread still reads from it.
AsyncQueue::~AsyncQueue() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// The first operation is queued before the thread exists, so it takes sequence 0 and nothing
// submitted later can overtake it. On false no thread runs, and the operation is never reported.
bool AsyncQueue::Start(WINBIO_SESSION_HANDLE handle, std::shared_ptr<AsyncOp> first) {
  if (fd_ < 0) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    first->sequence = nextSequence_++;
    first->timeStamp = FileTimeNow();
    queue_.push_back(std::move(first));
  }
  // This reference keeps the queue alive until Run returns, even if the session drops its own
  // earlier.
  std::shared_ptr<AsyncQueue> self = shared_from_this();
  return Threads().Spawn([self, handle] { self->Run(handle); });
}

HRESULT AsyncQueue::Submit(std::shared_ptr<AsyncOp> op) {
  std::lock_guard lock(mutex_);
  if (closing_ || stopping_) {
    return E_HANDLE;
  }
  // Numbering and queueing under one lock makes sequence numbers follow queue order.
  op->sequence = nextSequence_++;
  op->timeStamp = FileTimeNow();
  queue_.push_back(std::move(op));
  changed_.notify_all();
  return S_OK;
}

// Queued operations are only marked here; the completion thread reports each as canceled when its
// turn comes. The one in flight is not marked: the service is asked to cancel it, and its own
// reply still decides its status.
void AsyncQueue::Cancel() {
  std::lock_guard lock(mutex_);
  for (const auto& op : queue_) {
    if (op->operation != WINBIO_OPERATION_CLOSE) {
      op->canceled = true;
    }
  }
  if (inflight_ && !framework_) {
    // Behind the request on the same connection, so the service sees the request first.
    Writer w;
    Encode(w, CancelRequest{serviceId_, token_});
    // The cancel takes a request id of its own, and nobody waits for its answer. With request 5 in
    // flight the cancel is 6; if reply 5 arrives first, the answer to 6 is skipped while waiting
    // for reply 7.
    std::uint32_t ignored = 0;
    SendLocked(Op::kCancel, w.Data(), ignored);
  }
}

HRESULT AsyncQueue::Close(std::shared_ptr<AsyncOp> close) {
  // Cancel locks mutex_ itself, and the mutex is not recursive, so this call has to precede the
  // lock below.
  Cancel();
  std::lock_guard lock(mutex_);
  if (closing_ || stopping_) {
    return E_HANDLE;
  }
  closing_ = true;
  close->sequence = nextSequence_++;
  close->timeStamp = FileTimeNow();
  // Without a request, the close completes with its own status, S_OK by default, instead of the
  // E_HANDLE that Serve gives to requests after a failed open.
  if (openFailed_) {
    close->hasRequest = false;  // the service holds no session to close
  }
  queue_.push_back(std::move(close));
  changed_.notify_all();
  return S_OK;
}

bool AsyncQueue::WaitIdle() {
  if (OnCompletionThread()) {
    return false;
  }
  std::unique_lock lock(mutex_);
  // busy_ covers the operation already taken off the queue but not yet reported; an empty queue
  // alone would end the wait too early. Work submitted during the wait prolongs it.
  changed_.wait(lock, [&] { return finished_ || stopping_ || (queue_.empty() && !busy_); });
  return true;
}

// finished_ is set only after Serve has returned, so a call from a completion routine would wait
// for its own thread unless the queue is stopping.
void AsyncQueue::WaitFinished() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_ || stopping_; });
}

void AsyncQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    // The flag must be set before the shutdown: Complete checks it after the read fails, and would
    // otherwise report a lost connection to the application.
    stopping_ = true;
    changed_.notify_all();
  }
  // Shut down rather than closed, so the descriptor number stays reserved until the destructor and
  // the reading thread cannot end up on a reused one.
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

bool AsyncQueue::OnCompletionThread() const noexcept {
  // Until Run stores its id, thread_ holds the default id, which equals that of no running thread.
  return thread_.load() == std::this_thread::get_id();
}

void AsyncQueue::SetServiceSession(std::uint32_t id, const CancelToken& token) {
  std::lock_guard lock(mutex_);
  serviceId_ = id;
  token_ = token;
}

bool AsyncQueue::ServiceSession(std::uint32_t& id, CancelToken& token) {
  std::lock_guard lock(mutex_);
  id = serviceId_;
  token = token_;
  // An id of 0 means that no session has been recorded yet; the outputs are written in that case
  // too.
  return serviceId_ != 0;
}

// The caller holds mutex_. Both the completion thread and Cancel write to this connection, and the
// lock keeps their frames from mixing and their ids distinct. An id is used up even when sending
// fails.
bool AsyncQueue::SendLocked(Op op, const std::vector<std::uint8_t>& payload,
                            std::uint32_t& requestId) {
  requestId = ++lastRequestId_;
  return fd_ >= 0 && SendAll(fd_, EncodeFrame(static_cast<std::uint16_t>(op), requestId, payload));
}

// Called on the completion thread without mutex_, which is why buffer_ belongs to that thread
// alone. Bytes read past one frame stay in buffer_ for the next call.
bool AsyncQueue::ReceiveReply(std::uint32_t requestId, std::vector<std::uint8_t>& payload) {
  for (;;) {
    Frame frame;
    switch (TakeFrame(buffer_, false, frame)) {
      case FrameStatus::kFrame:
        if (frame.requestId == requestId) {
          payload = std::move(frame.payload);
          return true;
        }
        continue;  // the answer to a cancel
      case FrameStatus::kMalformed:
        return false;
      case FrameStatus::kNeedMore:
        // Leaves only the switch, so that more bytes are read before the next attempt.
        break;
    }
    // A blocking read: Stop ends it by shutting the connection down.
    if (!ReadSome(fd_, buffer_)) {
      return false;
    }
  }
}

void AsyncQueue::Run(WINBIO_SESSION_HANDLE handle) {
  // Stored before any application code can run, so that WaitIdle called from a completion routine
  // recognises its own thread.
  thread_.store(std::this_thread::get_id());
  try {
    Serve(handle);
  } catch (...) {
    // Serve reports each operation's own failures; this is the last guard of the thread.
  }
  // Reached on each way out of Serve, exceptions included, so waiters in WaitIdle and WaitFinished
  // are woken.
  std::lock_guard lock(mutex_);
  finished_ = true;
  busy_ = false;
  inflight_.reset();
  changed_.notify_all();
}

void AsyncQueue::Serve(WINBIO_SESSION_HANDLE handle) {
  for (;;) {
    std::shared_ptr<AsyncOp> op;
    std::uint32_t requestId = 0;
    bool sent = false;
    {
      // Taking the operation and sending it happen under one lock, so Cancel finds it either still
      // queued, and marks it, or already in flight, and sends a cancel behind it.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        break;
      }
      op = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // The order matters: a canceled operation reports the cancellation even when the open
      // failed, and is never sent. An operation without a request falls through all branches and
      // keeps the status it came with.
      if (op->canceled) {
        op->status = WINBIO_E_CANCELED;
      } else if (openFailed_ && op->hasRequest) {
        op->status = E_HANDLE;  // the session never opened
      } else if (op->hasRequest) {
        if (SendLocked(op->request, op->payload, requestId)) {
          inflight_ = op;
          sent = true;
        } else {
          op->status = RPC_S_SERVER_UNAVAILABLE_HR;
        }
      }
    }
    if (!Complete(handle, op, requestId, sent)) {
      break;
    }
    const bool last = op->operation == WINBIO_OPERATION_CLOSE ||
                      op->operation == WINBIO_OPERATION_CLOSE_FRAMEWORK;
    std::lock_guard lock(mutex_);
    busy_ = false;
    // No notification is needed here, because Run sends one after setting finished_.
    if (last) {
      break;
    }
    changed_.notify_all();
  }
}

bool AsyncQueue::Complete(WINBIO_SESSION_HANDLE handle, const std::shared_ptr<AsyncOp>& op,
                          std::uint32_t requestId, bool sent) {
  bool delivered = false;
  try {
    HRESULT status = op->status;
    std::vector<std::uint8_t> payload;
    if (sent) {
      const bool answered = ReceiveReply(requestId, payload);
      {
        std::lock_guard lock(mutex_);
        inflight_.reset();
        // A read ended by Stop must not be reported, so this check comes before the status is
        // worked out.
        if (stopping_) {
          return false;
        }
      }
      status = answered ? ReplyResult(payload) : RPC_S_SERVER_UNAVAILABLE_HR;
      if (!answered) {
        payload.clear();
      }
    }
    // Settled before the next operation is taken, so later requests see the outcome. An open
    // canceled while queued also lands here: its status is not S_OK, openFailed_ is set, and
    // requests behind it get E_HANDLE. A reply that says S_OK but cannot be decoded becomes
    // E_FAIL.
    if (op->operation == WINBIO_OPERATION_OPEN && op->hasRequest) {
      const auto opened = status == S_OK ? DecodeOpenSessionReply(payload) : std::nullopt;
      std::lock_guard lock(mutex_);
      if (opened) {
        serviceId_ = opened->sessionId;
        token_ = opened->token;
      } else {
        openFailed_ = true;
        status = status == S_OK ? E_FAIL : status;
      }
    }
    if (!Unloading()) {
      // Set before the call, so an exception out of Deliver can never lead to a second report for
      // the same operation.
      delivered = true;  // from here on the routine may have had its record
      Deliver(handle, *op, status, payload);
    }
  } catch (const std::bad_alloc&) {
    Fail(handle, *op, E_OUTOFMEMORY, delivered);
  } catch (...) {
    Fail(handle, *op, E_FAIL, delivered);
  }
  return true;
}

void AsyncQueue::Fail(WINBIO_SESSION_HANDLE handle, AsyncOp& op, HRESULT status,
                      bool delivered) noexcept {
  {
    std::lock_guard lock(mutex_);
    // The exception may have come before Complete cleared this; left set, it would make a later
    // Cancel send a cancel for an operation that has ended.
    inflight_.reset();
  }
  if (delivered || Unloading()) {
    return;  // the operation was reported already, or must not be any more
  }
  try {
    Deliver(handle, op, status, {});
  } catch (...) {
    // Not even the failure can be reported: the operation ends unreported.
  }
}

void AsyncQueue::Deliver(WINBIO_SESSION_HANDLE handle, AsyncOp& op, HRESULT status,
                         const std::vector<std::uint8_t>& payload) {
  OperationReply reply;
  // Opens and the three enumerations have payloads of other layouts, so they are kept away from
  // this decoder; the enumerations read the raw payload further down.
  const bool operationReply = op.hasRequest && !payload.empty() &&
                              op.operation != WINBIO_OPERATION_OPEN &&
                              op.operation != WINBIO_OPERATION_CLOSE &&
                              op.operation != WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS &&
                              op.operation != WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS &&
                              op.operation != WINBIO_OPERATION_ENUM_DATABASES;
  if (operationReply) {
    if (const auto decoded = DecodeOperationReply(payload)) {
      reply = *decoded;
    } else {
      status = E_FAIL;
    }
  }
  if (op.callback) {
    CallApplication([&] { op.callback(status, reply); });
    return;
  }
  if (routine_ == nullptr) {
    return;
  }
  // The block is zero-filled, so parameters that a failed or empty result leaves unset read as
  // zero or null.
  auto* record =
      static_cast<WINBIO_ASYNC_RESULT*>(TheBlocks().Allocate(nullptr, sizeof(WINBIO_ASYNC_RESULT)));
  if (record == nullptr) {
    return;  // nothing can be reported without memory
  }
  record->SessionHandle = handle;
  record->Operation = op.operation;
  record->SequenceNumber = op.sequence;
  record->TimeStamp = op.timeStamp;
  record->UserData = userData_;
  // The unit named in the reply wins. With a request for unit 3, a reply of 2 gives 2 and a reply
  // of 0 gives 3.
  record->UnitId = reply.unitId != 0 ? reply.unitId : op.unitId;
  auto& p = record->Parameters;
  switch (op.operation) {
    case WINBIO_OPERATION_VERIFY:
      p.Verify.Match = reply.flag ? 1 : 0;
      p.Verify.RejectDetail = reply.rejectDetail;
      break;
    case WINBIO_OPERATION_IDENTIFY:
      p.Identify.Identity = reply.identity;
      p.Identify.SubFactor = reply.subFactor;
      p.Identify.RejectDetail = reply.rejectDetail;
      break;
    case WINBIO_OPERATION_ENROLL_BEGIN:
      p.EnrollBegin.SubFactor = op.subFactor;
      break;
    case WINBIO_OPERATION_ENROLL_CAPTURE:
      p.EnrollCapture.RejectDetail = reply.rejectDetail;
      break;
    case WINBIO_OPERATION_ENROLL_COMMIT:
      p.EnrollCommit.Identity = reply.identity;
      p.EnrollCommit.IsNewTemplate = reply.flag ? 1 : 0;
      break;
    case WINBIO_OPERATION_ENUM_ENROLLMENTS:
      p.EnumEnrollments.Identity = op.identity;
      // An empty list is a success with a null array and a count of 0. The array is a child block,
      // so releasing the record releases it too.
      if (status == S_OK && !reply.bytes.empty()) {
        p.EnumEnrollments.SubFactorArray = static_cast<WINBIO_BIOMETRIC_SUBTYPE*>(
            TheBlocks().AllocateChild(record, reply.bytes.data(), reply.bytes.size()));
        if (p.EnumEnrollments.SubFactorArray == nullptr) {
          status = E_OUTOFMEMORY;
        } else {
          p.EnumEnrollments.SubFactorCount = reply.bytes.size();
        }
      }
      break;
    case WINBIO_OPERATION_CAPTURE_SAMPLE:
      p.CaptureSample.RejectDetail = reply.rejectDetail;
      if (status == S_OK) {
        // Unlike an empty enumeration, a sample too short for its header is an error, since the
        // application will read it as a WINBIO_BIR.
        if (reply.bytes.size() < sizeof(WINBIO_BIR)) {
          status = E_FAIL;
          break;
        }
        p.CaptureSample.Sample = static_cast<WINBIO_BIR*>(
            TheBlocks().AllocateChild(record, reply.bytes.data(), reply.bytes.size()));
        if (p.CaptureSample.Sample == nullptr) {
          status = E_OUTOFMEMORY;
        } else {
          p.CaptureSample.SampleSize = reply.bytes.size();
        }
      }
      break;
    case WINBIO_OPERATION_DELETE_TEMPLATE:
      p.DeleteTemplate.Identity = op.identity;
      p.DeleteTemplate.SubFactor = op.subFactor;
      break;
    case WINBIO_OPERATION_GET_PROPERTY:
      p.GetProperty.PropertyType = op.first;
      p.GetProperty.PropertyId = op.second;
      p.GetProperty.Identity = op.identity;
      p.GetProperty.SubFactor = op.subFactor;
      if (status == S_OK && !reply.bytes.empty()) {
        p.GetProperty.PropertyBuffer =
            TheBlocks().AllocateChild(record, reply.bytes.data(), reply.bytes.size());
        if (p.GetProperty.PropertyBuffer == nullptr) {
          status = E_OUTOFMEMORY;
        } else {
          p.GetProperty.PropertyBufferSize = reply.bytes.size();
        }
      }
      break;
    case WINBIO_OPERATION_SET_PROPERTY:
      p.SetProperty.PropertyType = op.first;
      p.SetProperty.PropertyId = op.second;
      p.SetProperty.Identity = op.identity;
      p.SetProperty.SubFactor = op.subFactor;
      // The caller's own pointer is handed back, not a copy, so releasing the record leaves this
      // buffer alone.
      p.SetProperty.PropertyBuffer = op.propertyBuffer;
      p.SetProperty.PropertyBufferSize = op.propertyBufferSize;
      break;
    case WINBIO_OPERATION_CONTROL_UNIT:
    case WINBIO_OPERATION_CONTROL_UNIT_PRIVILEGED:
      p.ControlUnit.Component = op.first;
      p.ControlUnit.ControlCode = op.second;
      p.ControlUnit.OperationStatus = reply.rejectDetail;
      p.ControlUnit.SendBuffer = op.sendBuffer;
      p.ControlUnit.SendBufferSize = op.sendBufferSize;
      p.ControlUnit.ReceiveBuffer = op.receiveBuffer;
      p.ControlUnit.ReceiveBufferSize = op.receiveBufferSize;
      if (status == S_OK) {
        // The caller's receive buffer stays valid until this completion, as it is documented.
        status = CopyControlReply(reply.bytes, op.receiveBuffer, op.receiveBufferSize,
                                  p.ControlUnit.ReceiveDataSize);
      }
      break;
    case WINBIO_OPERATION_ENROLL_SELECT:
      p.EnrollSelect.SelectorValue = op.selector;
      break;
    case WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS:
      if (status == S_OK) {
        FillRecords(record, payload, status, p.EnumServiceProviders.BspCount,
                    p.EnumServiceProviders.BspSchemaArray);
      }
      break;
    case WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS:
      if (status == S_OK) {
        FillRecords(record, payload, status, p.EnumBiometricUnits.UnitCount,
                    p.EnumBiometricUnits.UnitSchemaArray);
      }
      break;
    case WINBIO_OPERATION_ENUM_DATABASES:
      if (status == S_OK) {
        FillRecords(record, payload, status, p.EnumDatabases.StorageCount,
                    p.EnumDatabases.StorageSchemaArray);
      }
      break;
    default:
      break;  // open, close, locate, discard, lock and unlock carry no parameters
  }
  // Written after the switch because its cases can still turn success into a failure. Once the
  // routine has been called the record belongs to the application and must not be touched.
  record->ApiStatus = status;
  // The application releases the record with WinBioFree.
  CallApplication([&] { routine_(record); });
}

// ---------------------------------------------------------------------------------------------
// Helpers of the exported functions
// ---------------------------------------------------------------------------------------------

std::shared_ptr<AsyncOp> NewOp(WINBIO_OPERATION_TYPE operation, Op request,
                               std::vector<std::uint8_t> payload) {
  auto op = std::make_shared<AsyncOp>();
  op->operation = operation;
  op->request = request;
  op->payload = std::move(payload);
  return op;
}

std::shared_ptr<AsyncQueue> AsyncSession(WINBIO_SESSION_HANDLE handle) {
  const std::shared_ptr<Session> session = FindKind(handle, Session::Kind::kAsynchronous);
  return session ? session->async : nullptr;
}

namespace {
// Set only while a callback of a synchronous session runs on this thread, so code called from
// inside it can tell which session it came from.
thread_local const Session* callbackSession = nullptr;
}  // namespace

const Session* CallbackSession() noexcept {
  return callbackSession;
}

HRESULT CallWithCallback(WINBIO_SESSION_HANDLE handle, WINBIO_OPERATION_TYPE operation, Op request,
                         std::vector<std::uint8_t> payload,
                         std::function<void(HRESULT, const OperationReply&)> report) {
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
    // Only asks whether a call is running now. The lock is given up at the end of this block,
    // before the new thread makes its own call.
    std::unique_lock probe(session->call, std::try_to_lock);
    if (!probe.owns_lock()) {
      return WINBIO_E_SESSION_BUSY;
    }
    std::lock_guard lock(session->callbackMutex);
    if (session->unblockFd < 0 && session->channel.Connected()) {
      session->unblockFd = ::fcntl(session->channel.Descriptor(), F_DUPFD_CLOEXEC, 0);
    }
    // Counted before the thread starts, so a waiter cannot see zero while a call is about to
    // begin. Each increment is matched by one run of finished: on the thread, or below when no
    // thread started.
    ++session->callbacks;
  }
  const auto finished = [session] {
    std::lock_guard lock(session->callbackMutex);
    --session->callbacks;
    session->callbacksDone.notify_all();
  };
  // finished is copied, not moved, because it is still needed here if the thread cannot be
  // started.
  const bool started = Threads().Spawn([session, handle, request, payload = std::move(payload),
                                        report = std::move(report), finished] {
    HRESULT result = E_FAIL;
    OperationReply reply;
    try {
      result = SessionCall(handle, request, payload, reply);
    } catch (const std::bad_alloc&) {
      result = E_OUTOFMEMORY;
    } catch (...) {
      result = E_FAIL;
    }
    callbackSession = session.get();
    if (!Unloading()) {
      try {
        report(result, reply);
      } catch (...) {
        // The application's callback threw: it stays on this thread, which ends normally.
      }
    }
    callbackSession = nullptr;
    // Comes after the report, so a count of zero means that the callbacks have returned as well.
    finished();
  });
  if (!started) {
    finished();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void StopMonitor(Session& session) {
  std::shared_ptr<EventMonitor> monitor;
  {
    std::lock_guard lock(session.monitorMutex);
    // Taken out under the lock but stopped outside it: Stop can wait for a running callback, which
    // must not be blocked on monitorMutex. A second caller finds null and does nothing.
    monitor = std::move(session.monitor);
  }
  if (monitor) {
    monitor->Stop();
  }
}

// An asynchronous session yields true only once its open has recorded an id, a synchronous one in
// any case, and a framework never.
bool ServiceSessionOf(Session& session, std::uint32_t& id, CancelToken& token) {
  if (session.kind == Session::Kind::kAsynchronous) {
    return session.async->ServiceSession(id, token);
  }
  id = session.serviceId;
  token = session.token;
  return session.kind == Session::Kind::kSynchronous;
}

HRESULT AsyncEnumerate(WINBIO_FRAMEWORK_HANDLE handle, WINBIO_OPERATION_TYPE operation, Op request,
                       WINBIO_BIOMETRIC_TYPE factor) {
  const std::shared_ptr<Session> framework = FindKind(handle, Session::Kind::kFramework);
  if (!framework) {
    return E_HANDLE;
  }
  // The result says only whether the request was queued; the outcome of the enumeration arrives
  // with its completion.
  return framework->async->Submit(NewOp(operation, request, U32Payload(factor)));
}

}  // namespace wyn::service::client
