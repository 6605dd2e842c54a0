// Which clients may still receive completions of their asynchronous sessions.
//
// The framework calls one completion routine for every client, with the client's address as its
// user data, on a thread of its own. A client registers when it is built and, when it is
// destroyed, closes its gate: from then on its completions are released undelivered, a delivery
// already running on another thread is waited for, and the destructor can wait for the close
// completion of its last session (the framework's last word about it) before the memory goes.
// A client destroyed from its own handler (on the delivering thread) cannot wait for itself; its
// later completions are still released undelivered.
#pragma once

#include <chrono>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::detail {

class CompletionGate {
 public:
  static void Register(const void* client);
  // True when `result` may be delivered to `client`; EndDelivery must follow.
  static bool BeginDelivery(const void* client, const WINBIO_ASYNC_RESULT& result);
  static void EndDelivery(const void* client) noexcept;
  // Stops deliveries to `client` and waits for a running one (unless it runs on this thread).
  // False when the gate was not open.
  static bool Close(const void* client);
  // Waits until a close completion of `session` arrived after Close, at most `timeout`; false at
  // once on the delivering thread, which would wait for itself.
  static bool AwaitClose(const void* client, WINBIO_SESSION_HANDLE session,
                         std::chrono::milliseconds timeout);
  static void Unregister(const void* client) noexcept;
};

}  // namespace wyn::detail
