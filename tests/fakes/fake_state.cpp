// The module's state (scripts, calls, blocks, asynchronous channels), the thread that delivers
// completions, and the control interface over them.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "fake_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define WYNFAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WYNFAKE_ASAN 1
#endif
#endif
#if defined(WYNFAKE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace wynfake {
namespace {

using detail::Channel;
using detail::Target;

constexpr std::string_view kFunctionNames[] = {
#define WYNFAKE_NAME(Return, Name, Parameters) #Name,
    WYN_WINBIO_FUNCTIONS(WYNFAKE_NAME)
#undef WYNFAKE_NAME
};
static_assert(std::size(kFunctionNames) == 52);

void Poison(void* address, std::size_t size) {
#if defined(WYNFAKE_ASAN)
  ASAN_POISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

void Unpoison(void* address, std::size_t size) {
#if defined(WYNFAKE_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

struct BlockMemory {
  std::size_t size = 0;
  void operator()(std::byte* memory) const {
    Unpoison(memory, size);
    delete[] memory;
  }
};

struct Block {
  std::unique_ptr<std::byte[], BlockMemory> memory;
  std::string origin;
  unsigned frees = 0;
  std::vector<void*> nested;  // blocks a completion record refers to, released with it
};

// The blocks a completion record refers to. As with the framework, releasing the record releases
// them too.
std::vector<void*> NestedBlocks(const WINBIO_ASYNC_RESULT& r) {
  const auto& p = r.Parameters;
  switch (r.Operation) {
    case WINBIO_OPERATION_CAPTURE_SAMPLE:
      return {p.CaptureSample.Sample};
    case WINBIO_OPERATION_ENUM_ENROLLMENTS:
      return {p.EnumEnrollments.SubFactorArray};
    case WINBIO_OPERATION_GET_PROPERTY:
      return {p.GetProperty.PropertyBuffer};
    case WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS:
      return {p.EnumServiceProviders.BspSchemaArray};
    case WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS:
      return {p.EnumBiometricUnits.UnitSchemaArray};
    case WINBIO_OPERATION_ENUM_DATABASES:
      return {p.EnumDatabases.StorageSchemaArray};
    case WINBIO_OPERATION_MONITOR_PRESENCE:
      return {p.MonitorPresence.PresenceArray};
    default:
      return {};
  }
}

struct FunctionState {
  std::deque<FakeResponse> scripts;
  FakeResponse fallback;
  Hook hook;
};

struct AsyncChannel {
  PWINBIO_ASYNC_COMPLETION_CALLBACK routine = nullptr;
  PVOID userData = nullptr;
  ULONGLONG sequence = 0;  // completions queued so far
};

struct Job {
  PWINBIO_ASYNC_COMPLETION_CALLBACK routine;
  WINBIO_ASYNC_RESULT* record;
  std::uint64_t ticket;  // its place among all completions queued
};

// 100-nanosecond intervals since 1601-01-01, as the framework stamps its records.
LONGLONG Now() {
  using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;
  constexpr LONGLONG kUnixEpoch = 116'444'736'000'000'000;
  return kUnixEpoch +
         std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
             .count();
}

class State {
 public:
  State() { ForgetFunctions(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { StopWorker(); }

  // ---- calls and scripts ----

  detail::Invocation Enter(FakeCall call, Target target) {
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      hook = Function(call.function).hook;
      calls_.push_back(call);
    }
    changed_.notify_all();
    if (hook) {
      hook(call);
    }
    std::lock_guard lock(mutex_);
    FunctionState& function = Function(call.function);
    detail::Invocation invocation;
    invocation.function = NameOf(call.function);
    if (target.channel == Channel::kSession && closedSessions_.count(target.handle) != 0) {
      invocation.response.result = E_HANDLE;  // as the service's module refuses a closed handle
      return invocation;
    }
    if (function.scripts.empty()) {
      invocation.response = function.fallback;
    } else {
      invocation.response = std::move(function.scripts.front());
      function.scripts.pop_front();
    }
    const AsyncChannel* channel = Find(target);
    invocation.async = channel != nullptr && channel->routine != nullptr;
    return invocation;
  }

  void Script(std::string_view function, FakeResponse response) {
    std::lock_guard lock(mutex_);
    Function(function).scripts.push_back(std::move(response));
  }

  void SetDefault(std::string_view function, FakeResponse response) {
    std::lock_guard lock(mutex_);
    Function(function).fallback = std::move(response);
  }

  std::size_t PendingScripts(std::string_view function) {
    std::lock_guard lock(mutex_);
    return Function(function).scripts.size();
  }

  void SetHook(std::string_view function, Hook hook) {
    std::lock_guard lock(mutex_);
    Function(function).hook = std::move(hook);
  }

  std::vector<FakeCall> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<FakeCall> CallsTo(std::string_view function) {
    std::lock_guard lock(mutex_);
    Function(function);
    std::vector<FakeCall> result;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
                 [&](const FakeCall& call) { return call.function == function; });
    return result;
  }

  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  bool WaitForCalls(std::string_view function, std::size_t count,
                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    Function(function);
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count_if(
                 calls_.begin(), calls_.end(),
                 [&](const FakeCall& call) { return call.function == function; })) >= count;
    });
  }

  // ---- handles ----

  WINBIO_SESSION_HANDLE NextSessionHandle() {
    std::lock_guard lock(mutex_);
    return nextSession_++;
  }

  WINBIO_FRAMEWORK_HANDLE NextFrameworkHandle() {
    std::lock_guard lock(mutex_);
    return nextFramework_++;
  }

  void MarkSession(WINBIO_SESSION_HANDLE handle, bool open) {
    std::lock_guard lock(mutex_);
    if (open) {
      closedSessions_.erase(handle);
    } else {
      closedSessions_.insert(handle);
    }
  }

  std::uint64_t Queued() {
    std::lock_guard lock(mutex_);
    return queued_;
  }

  void WaitDelivered(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == workerId_) {
      return;  // from a completion routine the wait would wait for itself
    }
    const unsigned generation = generation_;
    changed_.wait_for(lock, kWaitTimeout,
                      [&] { return delivered_ >= ticket || generation_ != generation; });
  }

  void OpenChannel(Target target, PWINBIO_ASYNC_COMPLETION_CALLBACK routine, PVOID userData) {
    std::lock_guard lock(mutex_);
    auto& channels = target.channel == Channel::kSession ? sessions_ : frameworks_;
    channels[target.handle] = AsyncChannel{routine, userData, 0};
  }

  // ---- blocks ----

  void* Allocate(const void* bytes, std::size_t size, const char* origin) {
    if (size == 0) {
      return nullptr;
    }
    std::unique_ptr<std::byte[], BlockMemory> memory(new std::byte[size], BlockMemory{size});
    std::memcpy(memory.get(), bytes, size);
    void* address = memory.get();
    std::lock_guard lock(mutex_);
    blocks_.emplace(address, Block{std::move(memory), origin, 0, {}});
    return address;
  }

  HRESULT Release(void* address) {
    if (address == nullptr) {
      return S_OK;
    }
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(address);
    if (found == blocks_.end()) {
      unknownFrees_.push_back(address);
      return E_INVALIDARG;
    }
    Block& block = found->second;
    if (++block.frees > 1) {
      return E_INVALIDARG;
    }
    for (void* child : block.nested) {
      const auto nested = blocks_.find(child);
      if (nested != blocks_.end() && ++nested->second.frees == 1) {
        Scrub(nested->second);
      }
    }
    Scrub(block);
    return S_OK;
  }

  // Makes a read after the release show: garbage in every build, a report under
  // AddressSanitizer.
  static void Scrub(Block& block) {
    std::memset(block.memory.get(), 0xDD, block.memory.get_deleter().size);
    Poison(block.memory.get(), block.memory.get_deleter().size);
  }

  std::vector<BlockInfo> Blocks(bool outstandingOnly) {
    std::lock_guard lock(mutex_);
    std::vector<BlockInfo> result;
    for (const auto& [address, block] : blocks_) {
      if (!outstandingOnly || block.frees == 0) {
        result.push_back(
            BlockInfo{address, block.memory.get_deleter().size, block.origin, block.frees});
      }
    }
    return result;
  }

  int FreeCount(const void* address) {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(address);
    return found == blocks_.end() ? -1 : static_cast<int>(found->second.frees);
  }

  std::vector<const void*> UnknownFrees() {
    std::lock_guard lock(mutex_);
    return unknownFrees_;
  }

  // ---- completions ----

  bool Complete(Target target, const WINBIO_ASYNC_RESULT& fields, const char* origin,
                const std::vector<std::uint8_t>* sample) {
    {
      std::lock_guard lock(mutex_);
      const AsyncChannel* channel = Find(target);
      if (channel == nullptr || channel->routine == nullptr) {
        return false;
      }
    }
    WINBIO_ASYNC_RESULT record = fields;
    if (sample != nullptr) {
      record.Parameters.CaptureSample.Sample =
          static_cast<WINBIO_BIR*>(Allocate(sample->data(), sample->size(), "DeliverCompletion"));
      if (record.Parameters.CaptureSample.SampleSize == 0) {
        record.Parameters.CaptureSample.SampleSize = sample->size();
      }
    }
    if (record.SessionHandle == 0) {
      record.SessionHandle = target.handle;
    }
    if (record.TimeStamp == 0) {
      record.TimeStamp = Now();
    }
    const std::string recordOrigin = std::string(origin) + " completion";
    std::lock_guard lock(mutex_);
    AsyncChannel* channel = Find(target);
    if (channel == nullptr) {
      return false;  // forgotten by a concurrent Reset
    }
    ++channel->sequence;
    if (record.SequenceNumber == 0) {
      record.SequenceNumber = channel->sequence;
    }
    if (record.UserData == nullptr) {
      record.UserData = channel->userData;
    }
    std::unique_ptr<std::byte[], BlockMemory> memory(new std::byte[sizeof record],
                                                     BlockMemory{sizeof record});
    std::memcpy(memory.get(), &record, sizeof record);
    auto* delivered = reinterpret_cast<WINBIO_ASYNC_RESULT*>(memory.get());
    std::vector<void*> nested;
    for (void* child : NestedBlocks(record)) {
      if (child != nullptr && blocks_.count(child) != 0) {
        nested.push_back(child);
      }
    }
    blocks_.emplace(delivered, Block{std::move(memory), recordOrigin, 0, std::move(nested)});
    queue_.push_back(Job{channel->routine, delivered, ++queued_});
    if (!worker_.joinable()) {
      worker_ = std::thread([this, generation = generation_] { Run(generation); });
      workerId_ = worker_.get_id();
    }
    changed_.notify_all();
    return true;
  }

  bool WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == workerId_) {
      return false;
    }
    return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
  }

  std::thread::id CompletionThread() {
    std::lock_guard lock(mutex_);
    return workerId_;
  }

  bool Reset() {
    const bool idle = WaitIdle(kWaitTimeout);
    if (idle) {
      StopWorker();
    }
    std::lock_guard lock(mutex_);
    queue_.clear();
    calls_.clear();
    ForgetFunctions();
    sessions_.clear();
    frameworks_.clear();
    closedSessions_.clear();
    delivered_ = queued_;
    nextSession_ = 1;
    nextFramework_ = 1;
    if (!idle) {
      for (auto& [address, block] : blocks_) {
        retired_.push_back(std::move(block.memory));
      }
    }
    blocks_.clear();
    unknownFrees_.clear();
    return idle;
  }

 private:
  // Delivers until StopWorker moves on from `generation`.
  void Run(unsigned generation) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return generation_ != generation || !queue_.empty(); });
      if (generation_ != generation) {
        return;
      }
      const Job job = queue_.front();
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      job.routine(job.record);
      lock.lock();
      delivered_ = job.ticket;
      busy_ = false;
      changed_.notify_all();
    }
  }

  void StopWorker() {
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      ++generation_;
      worker = std::move(worker_);
    }
    changed_.notify_all();
    if (!worker.joinable()) {
      return;
    }
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // unloaded from inside a completion routine: nothing left to wait for
    } else {
      worker.join();
    }
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) {
      workerId_ = {};
    }
  }

  FunctionState& Function(std::string_view name) {
    const auto found = functions_.find(name);
    if (found == functions_.end()) {
      throw std::invalid_argument("not a framework function: " + std::string(name));
    }
    return found->second;
  }

  static const char* NameOf(std::string_view name) {
    for (const std::string_view known : kFunctionNames) {
      if (known == name) {
        return known.data();
      }
    }
    return "";
  }

  void ForgetFunctions() {
    functions_.clear();
    for (const std::string_view name : kFunctionNames) {
      functions_.emplace(std::string(name), FunctionState{});
    }
  }

  AsyncChannel* Find(Target target) {
    auto& channels = target.channel == Channel::kSession ? sessions_ : frameworks_;
    if (target.channel == Channel::kNone) {
      return nullptr;
    }
    const auto found = channels.find(target.handle);
    return found == channels.end() ? nullptr : &found->second;
  }

  std::mutex mutex_;
  std::condition_variable
      changed_;  // calls recorded, completions queued or delivered, thread stopped

  std::map<std::string, FunctionState, std::less<>> functions_;
  std::vector<FakeCall> calls_;

  std::map<WINBIO_SESSION_HANDLE, AsyncChannel> sessions_;
  std::map<WINBIO_FRAMEWORK_HANDLE, AsyncChannel> frameworks_;
  std::set<WINBIO_SESSION_HANDLE> closedSessions_;  // closed and not handed out again
  std::uint64_t queued_ = 0;                        // completions queued, ever
  std::uint64_t delivered_ = 0;                     // the last one delivered (or dropped)
  WINBIO_SESSION_HANDLE nextSession_ = 1;
  WINBIO_FRAMEWORK_HANDLE nextFramework_ = 1;

  std::map<const void*, Block> blocks_;
  std::vector<const void*> unknownFrees_;
  std::vector<std::unique_ptr<std::byte[], BlockMemory>> retired_;

  std::deque<Job> queue_;
  bool busy_ = false;
  unsigned generation_ = 0;  // of the delivering thread; a new one starts after each stop
  std::thread worker_;
  std::thread::id workerId_;
};

// Destroyed when the module is unloaded (or at process end), which stops and joins the thread
// that delivers completions before the module's code goes away; left alone when the system has
// ended that thread already.
class StateOwner {
 public:
  StateOwner() : state_(new State) {}
  ~StateOwner() {
    if (!detail::ProcessEnding()) {
      delete state_;
    }
  }
  StateOwner(const StateOwner&) = delete;
  StateOwner& operator=(const StateOwner&) = delete;

  State& Get() { return *state_; }

 private:
  State* state_;
};

State& TheState() {
  static StateOwner owner;
  return owner.Get();
}

}  // namespace

// ---- for the exported framework functions ----

namespace detail {

Invocation Enter(FakeCall call, Target target) {
  return TheState().Enter(std::move(call), target);
}

void OpenChannel(Target target, PWINBIO_ASYNC_COMPLETION_CALLBACK routine, PVOID userData) {
  TheState().OpenChannel(target, routine, userData);
}

void MarkSession(WINBIO_SESSION_HANDLE handle, bool open) {
  TheState().MarkSession(handle, open);
}

std::uint64_t QueuedCompletions() {
  return TheState().Queued();
}

void WaitDelivered(std::uint64_t ticket) {
  TheState().WaitDelivered(ticket);
}

bool Complete(Target target, WINBIO_OPERATION_TYPE operation, const WINBIO_ASYNC_RESULT& fields,
              const char* origin) {
  WINBIO_ASYNC_RESULT record = fields;
  record.Operation = operation;
  return TheState().Complete(target, record, origin, nullptr);
}

void* Allocate(const void* bytes, std::size_t size, const char* origin) {
  return TheState().Allocate(bytes, size, origin);
}

HRESULT Release(void* address) {
  return TheState().Release(address);
}

WINBIO_SESSION_HANDLE NextSessionHandle() {
  return TheState().NextSessionHandle();
}
WINBIO_FRAMEWORK_HANDLE NextFrameworkHandle() {
  return TheState().NextFrameworkHandle();
}

}  // namespace detail

// ---- control interface ----

void Script(std::string_view function, FakeResponse response) {
  TheState().Script(function, std::move(response));
}

void ScriptResult(std::string_view function, HRESULT result) {
  FakeResponse response;
  response.result = result;
  TheState().Script(function, std::move(response));
}

void SetDefault(std::string_view function, FakeResponse response) {
  TheState().SetDefault(function, std::move(response));
}

std::size_t PendingScripts(std::string_view function) {
  return TheState().PendingScripts(function);
}

void SetHook(std::string_view function, Hook hook) {
  TheState().SetHook(function, std::move(hook));
}

std::vector<FakeCall> Calls() {
  return TheState().Calls();
}
std::vector<FakeCall> CallsTo(std::string_view function) {
  return TheState().CallsTo(function);
}
void ClearCalls() {
  TheState().ClearCalls();
}

bool WaitForCalls(std::string_view function, std::size_t count, std::chrono::milliseconds timeout) {
  return TheState().WaitForCalls(function, count, timeout);
}

std::vector<BlockInfo> Blocks() {
  return TheState().Blocks(false);
}
std::vector<BlockInfo> OutstandingBlocks() {
  return TheState().Blocks(true);
}
int FreeCount(const void* block) {
  return TheState().FreeCount(block);
}

std::vector<const void*> DoubleFrees() {
  std::vector<const void*> result;
  for (const BlockInfo& block : TheState().Blocks(false)) {
    if (block.frees > 1) {
      result.push_back(block.address);
    }
  }
  return result;
}

std::vector<const void*> UnknownFrees() {
  return TheState().UnknownFrees();
}

std::string MemoryProblems() {
  std::ostringstream text;
  for (const BlockInfo& block : TheState().Blocks(false)) {
    if (block.frees == 0) {
      text << "never released: " << block.address << " (" << block.origin << ", " << block.size
           << " bytes)\n";
    } else if (block.frees > 1) {
      text << "released " << block.frees << " times: " << block.address << " (" << block.origin
           << ")\n";
    }
  }
  for (const void* address : TheState().UnknownFrees()) {
    text << "released but never handed out: " << address << "\n";
  }
  return text.str();
}

bool DeliverCompletion(WINBIO_SESSION_HANDLE session, const WINBIO_ASYNC_RESULT& fields,
                       std::optional<std::vector<std::uint8_t>> sample) {
  return TheState().Complete(detail::Session(session), fields, "DeliverCompletion",
                             sample ? &*sample : nullptr);
}

bool WaitIdle(std::chrono::milliseconds timeout) {
  return TheState().WaitIdle(timeout);
}
std::thread::id CompletionThread() {
  return TheState().CompletionThread();
}
bool Reset() {
  return TheState().Reset();
}

}  // namespace wynfake
