// An event monitor of a session (WinBioRegisterEventMonitor): the events of the monitor's own
// connection read on a thread of the module and handed to the application's callback, each as a
// WINBIO_EVENT block the callback releases with WinBioFree. When the service goes away the
// monitor ends with one error event (RPC_S_SERVER_UNAVAILABLE_HR); stopping it ends its
// registration at the service, since that goes with the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "connection.h"

namespace wyn::service::client {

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

}  // namespace wyn::service::client
