// What the exported framework functions share with the module's state. Not for tests.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "fake_winbio.h"

#if defined(_WIN32)
#define WYNFAKE_EXPORT __declspec(dllexport)
#else
#define WYNFAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace wynfake::detail {

// Where a call's completions go: nowhere, an asynchronous session or a framework handle.
enum class Channel : std::uint8_t { kNone, kSession, kFramework };

struct Target {
  Channel channel = Channel::kNone;
  ULONG handle = 0;
};

inline Target Session(WINBIO_SESSION_HANDLE handle) {
  return {Channel::kSession, handle};
}
inline Target Framework(WINBIO_FRAMEWORK_HANDLE handle) {
  return {Channel::kFramework, handle};
}

struct Invocation {
  const char* function = "";
  FakeResponse response;
  bool async = false;  // the target has a completion routine
};

inline bool Succeeded(HRESULT result) {
  return result >= 0;
}

// One parameter as a recorded word.
template <class T>
std::uint64_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else {
    return 0;  // a record passed by value
  }
}

template <class... Args>
FakeCall NewCall(const char* function, Args... args) {
  FakeCall call;
  call.function = function;
  call.thread = std::this_thread::get_id();
  call.args = {Word(args)...};
  return call;
}

// Records the call, runs its hook and takes its response.
Invocation Enter(FakeCall call, Target target = {});

// Registers the completion routine of a new asynchronous session or framework handle.
void OpenChannel(Target target, PWINBIO_ASYNC_COMPLETION_CALLBACK routine, PVOID userData);
// A session handle handed out (open) or closed: framework calls on a closed handle are refused.
void MarkSession(WINBIO_SESSION_HANDLE handle, bool open);
// The number of completions queued so far, and the wait until the one of that number has been
// delivered (at once on the delivering thread, or after a Reset).
std::uint64_t QueuedCompletions();
void WaitDelivered(std::uint64_t ticket);

// Queues a completion built from `fields` (see DeliverCompletion); false without a channel.
bool Complete(Target target, WINBIO_OPERATION_TYPE operation, const WINBIO_ASYNC_RESULT& fields,
              const char* origin);

// A tracked copy of `size` bytes; nullptr when size is 0.
void* Allocate(const void* bytes, std::size_t size, const char* origin);
HRESULT Release(void* address);

WINBIO_SESSION_HANDLE NextSessionHandle();
WINBIO_FRAMEWORK_HANDLE NextFrameworkHandle();

// Whether the module is going because the whole process ends and the system has already ended
// its other threads (Windows does so before it tells the module; POSIX never). Then there is no
// thread left to stop, and its locks may be held for ever.
bool ProcessEnding() noexcept;

}  // namespace wynfake::detail
