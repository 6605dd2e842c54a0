// The thread that drives libfprint, and ordered hand-over between it and the service's loop.
//
// libfprint is not thread-safe and attaches its work (device tasks, timeouts, GUsb's hot-plug
// events, the enumeration that iterates the default context by name) to the global default
// context. ReaderThread owns that context: it runs a loop on it for its lifetime, and everything
// that touches libfprint runs there. The service's own loop runs on a context of its own
// (ServiceContext), so a long libfprint operation (an identify against a large gallery) stalls
// neither other units nor clients.
//
// Mailbox runs functions on one context's loop, in the order they were posted, from any thread;
// after Close (on that loop's thread) nothing more runs.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace wyn::service {

class Mailbox {
 public:
  // Posts to `context` (a reference is taken).
  explicit Mailbox(GMainContext* context);
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  void Post(std::function<void()> work);
  // Drops what is queued and everything posted later. Call it from the context's thread.
  void Close();

 private:
  struct State;
  static gboolean OnWake(gpointer data);
  std::shared_ptr<State> state_;
};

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
