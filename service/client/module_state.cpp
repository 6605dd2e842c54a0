#include "module_state.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wyn::service::client {

namespace {

std::atomic<bool> unloading{false};

}  // namespace

bool Unloading() noexcept {
  return unloading.load();
}

void BeginUnload() noexcept {
  unloading.store(true);
}

LONGLONG FileTimeNow() noexcept {
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<LONGLONG>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100) +
         116444736000000000LL;
}

// ---------------------------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------------------------

namespace {

// A zeroed copy of `size` bytes of `data` (at least one byte, so that an empty block still has an
// address of its own); null when memory is short.
void* NewBlock(const void* data, std::size_t size) {
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block != nullptr && data != nullptr && size != 0) {
    std::memcpy(block, data, size);
  }
  return block;
}

}  // namespace

void* Blocks::Allocate(const void* data, std::size_t size) {
  void* block = NewBlock(data, size);
  if (block == nullptr) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  live_.emplace(block, std::vector<void*>{});
  return block;
}

void* Blocks::AllocateChild(void* parent, const void* data, std::size_t size) {
  void* block = NewBlock(data, size);
  if (block == nullptr) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  const auto it = live_.find(parent);
  if (it == live_.end()) {
    std::free(block);
    return nullptr;
  }
  it->second.push_back(block);
  return block;
}

bool Blocks::Release(void* block) {
  std::vector<void*> children;
  {
    std::lock_guard lock(mutex_);
    const auto it = live_.find(block);
    if (it == live_.end()) {
      ++refused_;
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

void Blocks::ReleaseAll() {
  std::lock_guard lock(mutex_);
  for (auto& [block, children] : live_) {
    for (void* child : children) {
      std::free(child);
    }
    std::free(block);
  }
  live_.clear();
}

std::size_t Blocks::Live() {
  std::lock_guard lock(mutex_);
  return live_.size();
}

std::size_t Blocks::Refused() {
  std::lock_guard lock(mutex_);
  return refused_;
}

namespace {
// The module's process-wide objects live on the heap, so that no static destructor of the module
// ends them before the unload hook has stopped the threads that use them; the hook then deletes
// them (ReleaseSingletons).
Blocks* blocksInstance = nullptr;
ThreadSet* threadsInstance = nullptr;
SessionTable* sessionsInstance = nullptr;
}  // namespace

Blocks& TheBlocks() {
  static Blocks* blocks = blocksInstance = new Blocks();
  return *blocks;
}

// ---------------------------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------------------------

bool ThreadSet::Spawn(std::function<void()> body) {
  Reap();
  try {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    if (closed_) {
      return false;  // unloading: a thread started now would outlive the module's code
    }
    std::thread thread([body = std::move(body), done] {
      try {
        body();
      } catch (...) {
        // The bodies report their own failures; nothing may unwind out of a thread.
      }
      done->store(true);
    });
    entries_.push_back({std::move(thread), std::move(done)});
    return true;
  } catch (...) {
    return false;  // no memory or no thread to be had
  }
}

void ThreadSet::Reap() {
  std::list<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
        finished.splice(finished.end(), entries_, it++);
      } else {
        ++it;
      }
    }
  }
  for (Entry& entry : finished) {
    entry.thread.join();
  }
}

void ThreadSet::JoinAll() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    all.swap(entries_);
  }
  for (Entry& entry : all) {
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      entry.thread.detach();  // unloaded from its own completion routine: it only returns now
    } else {
      entry.thread.join();
    }
  }
}

ThreadSet& Threads() {
  static ThreadSet* threads = threadsInstance = new ThreadSet();
  return *threads;
}

// ---------------------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------------------

Session::~Session() {
  if (unblockFd >= 0) {
    ::close(unblockFd);
  }
}

WINBIO_SESSION_HANDLE SessionTable::Add(std::shared_ptr<Session> session) {
  std::lock_guard lock(mutex_);
  const WINBIO_SESSION_HANDLE handle = next_++;
  sessions_.emplace(handle, std::move(session));
  return handle;
}

std::shared_ptr<Session> SessionTable::Find(WINBIO_SESSION_HANDLE handle) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(handle);
  // Handles belong to the process that opened them; a forked child does not share them.
  if (it == sessions_.end() || it->second->owner != ::getpid()) {
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<Session> SessionTable::Remove(WINBIO_SESSION_HANDLE handle) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(handle);
  if (it == sessions_.end() || it->second->owner != ::getpid()) {
    return nullptr;
  }
  std::shared_ptr<Session> session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

std::vector<std::shared_ptr<Session>> SessionTable::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Session>> all;
  for (auto& [handle, session] : sessions_) {
    all.push_back(std::move(session));
  }
  sessions_.clear();
  return all;
}

SessionTable& Sessions() {
  static SessionTable* table = sessionsInstance = new SessionTable();
  return *table;
}

void ReleaseSingletons() {
  if (blocksInstance != nullptr) {
    blocksInstance->ReleaseAll();
  }
  delete std::exchange(sessionsInstance, nullptr);
  delete std::exchange(threadsInstance, nullptr);
  delete std::exchange(blocksInstance, nullptr);
}

std::shared_ptr<Session> FindKind(WINBIO_SESSION_HANDLE handle, Session::Kind kind) {
  std::shared_ptr<Session> session = Sessions().Find(handle);
  return session && session->kind == kind ? session : nullptr;
}

}  // namespace wyn::service::client
