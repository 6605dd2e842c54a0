#include "completion_gate.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace wyn::detail {

namespace {

struct Entry {
  bool open = true;
  bool delivering = false;
  std::thread::id deliveringThread;
  WINBIO_SESSION_HANDLE lastClosed = 0;  // the last close completion released after Close
};

struct Table {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<const void*, Entry> entries;
};

// Never destroyed: completion threads may still ask while the process ends.
Table& TheTable() {
  static Table* table = new Table();
  return *table;
}

}  // namespace

void CompletionGate::Register(const void* client) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  t.entries[client] = Entry{};  // an address used again starts afresh
}

bool CompletionGate::BeginDelivery(const void* client, const WINBIO_ASYNC_RESULT& result) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  const auto it = t.entries.find(client);
  if (it == t.entries.end()) {
    return false;
  }
  Entry& entry = it->second;
  if (!entry.open) {
    if (result.Operation == WINBIO_OPERATION_CLOSE) {
      entry.lastClosed = result.SessionHandle;
      t.changed.notify_all();
    }
    return false;
  }
  entry.delivering = true;
  entry.deliveringThread = std::this_thread::get_id();
  return true;
}

void CompletionGate::EndDelivery(const void* client) noexcept {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  const auto it = t.entries.find(client);
  if (it != t.entries.end()) {
    it->second.delivering = false;
    it->second.deliveringThread = {};
    t.changed.notify_all();
  }
}

bool CompletionGate::Close(const void* client) {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  const auto it = t.entries.find(client);
  if (it == t.entries.end() || !it->second.open) {
    return false;
  }
  it->second.open = false;
  const auto self = std::this_thread::get_id();
  t.changed.wait(lock, [&] {
    const auto found = t.entries.find(client);
    return found == t.entries.end() || !found->second.delivering ||
           found->second.deliveringThread == self;
  });
  return true;
}

bool CompletionGate::AwaitClose(const void* client, WINBIO_SESSION_HANDLE session,
                                std::chrono::milliseconds timeout) {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  const auto it = t.entries.find(client);
  if (it == t.entries.end() ||
      (it->second.delivering && it->second.deliveringThread == std::this_thread::get_id())) {
    return false;
  }
  return t.changed.wait_for(lock, timeout, [&] {
    const auto found = t.entries.find(client);
    return found == t.entries.end() || found->second.lastClosed == session;
  });
}

void CompletionGate::Unregister(const void* client) noexcept {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  t.entries.erase(client);
  t.changed.notify_all();
}

}  // namespace wyn::detail
