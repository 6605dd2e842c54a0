// The client module's machinery behind the exported functions: the blocks it hands out, the
// threads it runs, the connections and the handles of sessions and frameworks.
//
// Threads. Every thread of the module is started through Threads() and joined by the module's
// unload hook (or earlier, once it has finished), so none runs after the module is unmapped:
//  - an asynchronous session or framework handle has a completion thread (AsyncQueue). It sends
//    the handle's requests one at a time on the handle's own connection, in the order they were
//    made, reads each reply and calls the completion routine with a heap WINBIO_ASYNC_RESULT;
//  - a ...WithCallback call on a synchronous session runs the call on a thread of its own and
//    calls the application's callback there;
//  - an event monitor reads its connection's events on a thread of its own.
// Application code (completion routines, callbacks) is called with no lock of the module held, so
// it may call the module again, also on the same handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "wbio_channel.h"
#include "winbio_api.h"

namespace wyn::service::client {

// ---------------------------------------------------------------------------------------------
// Blocks handed to the caller
// ---------------------------------------------------------------------------------------------

class Blocks {
 public:
  // A zero-filled copy of `data` (or `size` zero bytes when `data` is null); null when out of
  // memory.
  void* Allocate(const void* data, std::size_t size);
  // A block owned by `parent`: released with it, never on its own.
  void* AllocateChild(void* parent, const void* data, std::size_t size);
  // Releases a block and the blocks it owns; false for anything this module did not hand out
  // (or handed out as part of another block).
  bool Release(void* block);
  void ReleaseAll();

  std::size_t Live();
  std::size_t Refused();

 private:
  std::mutex mutex_;
  std::unordered_map<void*, std::vector<void*>> live_;
  std::size_t refused_ = 0;
};

Blocks& TheBlocks();

// ---------------------------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------------------------

class ThreadSet {
 public:
  // Runs `body` on a new thread; false, and nothing runs, once JoinAll has begun or when no
  // thread can be made. An exception that leaves `body` ends only its thread.
  [[nodiscard]] bool Spawn(std::function<void()> body);
  // Joins the threads that have finished (never the calling one).
  void Reap();
  // Joins every thread but the calling one, which is detached (the unload hook); from then on
  // Spawn refuses.
  void JoinAll();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
  bool closed_ = false;
};

ThreadSet& Threads();

// True once the module is being unloaded: threads then stop without calling the application.
bool Unloading() noexcept;
void BeginUnload() noexcept;

// ---------------------------------------------------------------------------------------------
// Asynchronous handles
// ---------------------------------------------------------------------------------------------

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
// Event monitors
// ---------------------------------------------------------------------------------------------

class EventMonitor : public std::enable_shared_from_this<EventMonitor> {
 public:
  EventMonitor(int fd, PWINBIO_EVENT_CALLBACK callback, PVOID context);
  ~EventMonitor();
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;

  // False when no thread could be started for it.
  bool Start();
  // Stops the monitor; waits for a running callback unless called from it.
  void Stop();

 private:
  void Run();
  void Watch();
  const int fd_;
  const int wake_;
  const PWINBIO_EVENT_CALLBACK callback_;
  const PVOID context_;
  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool stopping_ = false;
  bool finished_ = false;
  std::atomic<std::thread::id> thread_{};
};

// ---------------------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------------------

struct Session {
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  enum class Kind { kSynchronous, kAsynchronous, kFramework };
  Kind kind = Kind::kSynchronous;
  pid_t owner = 0;

  // Synchronous sessions.
  Channel channel;
  std::uint32_t serviceId = 0;
  CancelToken token{};
  std::mutex call;  // held while a request of the session waits for its reply
  std::mutex callbackMutex;
  std::condition_variable callbacksDone;
  int callbacks = 0;  // ...WithCallback calls not yet reported
  // A second descriptor of the session's connection, made for its first ...WithCallback call:
  // shutting it down ends a read that call's thread waits in (the unload hook does so).
  int unblockFd = -1;

  // Asynchronous sessions and frameworks.
  std::shared_ptr<AsyncQueue> async;

  std::mutex monitorMutex;
  std::shared_ptr<EventMonitor> monitor;
};

class SessionTable {
 public:
  WINBIO_SESSION_HANDLE Add(std::shared_ptr<Session> session);
  // The handle's entry when it belongs to this process.
  std::shared_ptr<Session> Find(WINBIO_SESSION_HANDLE handle);
  std::shared_ptr<Session> Remove(WINBIO_SESSION_HANDLE handle);
  std::vector<std::shared_ptr<Session>> TakeAll();

 private:
  std::mutex mutex_;
  std::map<WINBIO_SESSION_HANDLE, std::shared_ptr<Session>> sessions_;
  WINBIO_SESSION_HANDLE next_ = 1;
};

SessionTable& Sessions();

// The unload hook's last step, once every thread of the module has ended: releases the blocks
// still handed out and deletes the module's process-wide objects.
void ReleaseSingletons();

// Copies the data of a ControlUnit reply into the caller's receive buffer and sets `written`;
// E_NOT_SUFFICIENT_BUFFER, and nothing copied, when it holds more than `capacity` bytes. The
// synchronous call and the completion of an asynchronous one both answer through it.
HRESULT CopyControlReply(const std::vector<std::uint8_t>& data, UCHAR* buffer, SIZE_T capacity,
                         SIZE_T& written) noexcept;

// The file time (100 ns since 1601) of now, as completions stamp operations.
LONGLONG FileTimeNow() noexcept;

}  // namespace wyn::service::client
