// Ordered hand-over between threads that run GLib loops: a Mailbox runs functions on one
// context's loop, in the order they were posted, from any thread; after Close (on that loop's
// thread) nothing more runs. The service's loop and the readers' thread talk through two of them.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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

}  // namespace wyn::service
