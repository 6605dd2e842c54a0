// The client module's own resources: the blocks it hands to the caller, the threads it runs, the
// table of its handles (sessions and framework handles) and the flag its unload hook raises.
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

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// The module's exported functions.
#define WBIO_EXPORT __attribute__((visibility("default")))

namespace wyn::service::client {

class AsyncQueue;
class EventMonitor;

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

// Application code called from a thread of the module: whatever it throws stays here, as it
// would at a C boundary, and the thread goes on serving.
template <class Call>
inline void CallApplication(Call&& call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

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

// The handle's entry when it belongs to this process and is of `kind`; null otherwise.
std::shared_ptr<Session> FindKind(WINBIO_SESSION_HANDLE handle, Session::Kind kind);

// The unload hook's last step, once every thread of the module has ended: releases the blocks
// still handed out and deletes the module's process-wide objects.
void ReleaseSingletons();

// The file time (100 ns since 1601) of now, as completions stamp operations.
LONGLONG FileTimeNow() noexcept;

}  // namespace wyn::service::client
