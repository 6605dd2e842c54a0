// The client module's asynchronous side: the completion thread of each asynchronous session and
// framework handle (AsyncQueue), the thread of each ...WithCallback call on a synchronous
// session; the event monitors' threads are in event_monitor.h.
//  - An AsyncQueue sends its handle's requests one at a time on the handle's own connection, in
//    the order they were made, reads each reply and calls the completion routine with a heap
//    WINBIO_ASYNC_RESULT (the caller releases it, and the blocks inside it, with WinBioFree).
//    SequenceNumber counts the handle's operations from 0, the open. The close is the handle's
//    last operation: it cancels what is queued, and nothing completes after it.
//  - Application code is called with no lock of the module held, so it may call the module again,
//    also on the same handle; whatever it throws stays on the module's thread.
//  - A failure of the module itself on the way (no memory) completes the operation with that
//    failure; no exception leaves a thread of the module.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connection.h"
#include "event_monitor.h"

namespace wyn::service::client {

// One operation of an asynchronous session or framework handle.
struct AsyncOp {
  WINBIO_OPERATION_TYPE operation = WINBIO_OPERATION_NONE;
  bool hasRequest = true;  // false: completed here with `status`
  Op request = Op::kPing;
  std::vector<std::uint8_t> payload;
  HRESULT status = S_OK;
  std::uint64_t sequence = 0;
  LONGLONG timeStamp = 0;
  bool canceled = false;

  // What the completion reports beyond the reply: the request's own parameters.
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  ULONG first = 0;   // property type, or control component
  ULONG second = 0;  // property id, or control code
  ULONGLONG selector = 0;
  UCHAR* sendBuffer = nullptr;
  SIZE_T sendBufferSize = 0;
  UCHAR* receiveBuffer = nullptr;
  SIZE_T receiveBufferSize = 0;
  PVOID propertyBuffer = nullptr;
  SIZE_T propertyBufferSize = 0;

  // A ...WithCallback call: this is called instead of the completion routine.
  std::function<void(HRESULT, const OperationReply&)> callback;
};

class AsyncQueue : public std::enable_shared_from_this<AsyncQueue> {
 public:
  AsyncQueue(int fd, bool framework, PWINBIO_ASYNC_COMPLETION_CALLBACK routine, PVOID userData);
  ~AsyncQueue();
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Starts the completion thread; `first` (the open) is the handle's first operation.
  bool Start(WINBIO_SESSION_HANDLE handle, std::shared_ptr<AsyncOp> first);
  // Queues an operation behind those already queued; E_HANDLE once the handle is closing.
  HRESULT Submit(std::shared_ptr<AsyncOp> op);
  // Cancels every operation queued so far (each completes with WINBIO_E_CANCELED).
  void Cancel();
  // Cancels what is queued and queues the close, the handle's last operation.
  HRESULT Close(std::shared_ptr<AsyncOp> close);
  // Waits until every operation queued so far has completed (false on the completion thread,
  // which would wait for itself).
  bool WaitIdle();
  // Waits until the completion thread delivered its last completion.
  void WaitFinished();
  // Unload: the thread stops at once, delivering nothing more (a read it waits in ends with the
  // connection, which this shuts down).
  void Stop();

  bool OnCompletionThread() const noexcept;
  bool Framework() const noexcept { return framework_; }
  void SetServiceSession(std::uint32_t id, const CancelToken& token);
  bool ServiceSession(std::uint32_t& id, CancelToken& token);

 private:
  void Run(WINBIO_SESSION_HANDLE handle);
  void Serve(WINBIO_SESSION_HANDLE handle);
  // Waits for the reply of one operation and delivers its completion; a failure of the module
  // on the way (no memory, say) completes it with that failure. False when the queue stops.
  bool Complete(WINBIO_SESSION_HANDLE handle, const std::shared_ptr<AsyncOp>& op,
                std::uint32_t requestId, bool sent);
  void Fail(WINBIO_SESSION_HANDLE handle, AsyncOp& op, HRESULT status, bool delivered) noexcept;
  bool SendLocked(Op op, const std::vector<std::uint8_t>& payload, std::uint32_t& requestId);
  bool ReceiveReply(std::uint32_t requestId, std::vector<std::uint8_t>& payload);
  void Deliver(WINBIO_SESSION_HANDLE handle, AsyncOp& op, HRESULT status,
               const std::vector<std::uint8_t>& payload);

  const int fd_;
  const bool framework_;
  const PWINBIO_ASYNC_COMPLETION_CALLBACK routine_;
  const PVOID userData_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<AsyncOp>> queue_;
  std::shared_ptr<AsyncOp> inflight_;
  bool busy_ = false;
  bool closing_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  bool openFailed_ = false;
  std::uint32_t lastRequestId_ = 0;
  std::uint64_t nextSequence_ = 0;
  std::uint32_t serviceId_ = 0;
  CancelToken token_{};
  std::atomic<std::thread::id> thread_{};
  std::vector<std::uint8_t> buffer_;  // the completion thread's alone
};

// ---------------------------------------------------------------------------------------------
// Helpers of the exported functions
// ---------------------------------------------------------------------------------------------

std::shared_ptr<AsyncOp> NewOp(WINBIO_OPERATION_TYPE operation, Op request,
                               std::vector<std::uint8_t> payload);
// The queue of an asynchronous session; null for anything else.
std::shared_ptr<AsyncQueue> AsyncSession(WINBIO_SESSION_HANDLE handle);
// A ...WithCallback call: on an asynchronous session it joins the session's queue; on a
// synchronous one it runs on a thread of its own. Either way `report` gets the outcome.
HRESULT CallWithCallback(WINBIO_SESSION_HANDLE handle, WINBIO_OPERATION_TYPE operation, Op request,
                         std::vector<std::uint8_t> payload,
                         std::function<void(HRESULT, const OperationReply&)> report);
// The synchronous session whose ...WithCallback callback the current thread runs, if any: from
// its own callback, a close or a wait must not wait for that callback.
const Session* CallbackSession() noexcept;
// Ends a session's event monitor, if it has one.
void StopMonitor(Session& session);
// The service's session behind a handle of either kind; false while an asynchronous open has not
// completed.
bool ServiceSessionOf(Session& session, std::uint32_t& id, CancelToken& token);
// An enumeration on a framework handle, completed through its routine.
HRESULT AsyncEnumerate(WINBIO_FRAMEWORK_HANDLE handle, WINBIO_OPERATION_TYPE operation, Op request,
                       WINBIO_BIOMETRIC_TYPE factor);

}  // namespace wyn::service::client
