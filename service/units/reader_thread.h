// The thread that drives libfprint; work reaches it, in order, through a Mailbox (mailbox.h).
//
// libfprint is not thread-safe and attaches its work (device tasks, timeouts, GUsb's hot-plug
// events, the enumeration that iterates the default context by name) to the global default
// context. ReaderThread owns that context: it runs a loop on it for its lifetime, and everything
// that touches libfprint runs there. The service's own loop runs on a context of its own
// (ServiceContext), so a long libfprint operation (an identify against a large gallery) stalls
// neither other units nor clients.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

#include "mailbox.h"

namespace wyn::service {

class ReaderThread {
 public:
  ReaderThread();
  // Runs what was posted, then stops the loop and joins the thread.
  ~ReaderThread();
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  // Runs `work` on the reader thread, later.
  void Post(std::function<void()> work);
  // Runs `work` on the reader thread and waits for it. Never call it from the reader thread.
  void Call(const std::function<void()>& work);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  Mailbox mailbox_;
  std::thread thread_;
};

}  // namespace wyn::service
