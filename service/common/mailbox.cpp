#include "mailbox.h"

#include <utility>

#include "callback_guard.h"

namespace wyn::service {

namespace {
// Guards the source's hand-over of its State between the posting thread and the loop's thread.
// GLib's own locks already order it, but they are invisible to the thread sanitizer, which then
// reports the hand-over as a race.
std::mutex handOver;
}  // namespace

struct Mailbox::State {
  std::mutex mutex;
  GMainContext* context = nullptr;
  std::deque<std::function<void()>> queue;
  bool scheduled = false;
  bool closed = false;
};

Mailbox::Mailbox(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = g_main_context_ref(context);
}

Mailbox::~Mailbox() {
  Close();
  g_main_context_unref(state_->context);
}

void Mailbox::Post(std::function<void()> work) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) {
    return;
  }
  state_->queue.push_back(std::move(work));
  if (!state_->scheduled) {
    state_->scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    {
      std::lock_guard handing(handOver);
      g_source_set_callback(source, &Mailbox::OnWake, new std::shared_ptr<State>(state_),
                            [](gpointer data) {
                              std::lock_guard taken(handOver);
                              delete static_cast<std::shared_ptr<State>*>(data);
                            });
      g_source_attach(source, state_->context);
    }
    g_source_unref(source);
  }
}

void Mailbox::Close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->queue.clear();
}

gboolean Mailbox::OnWake(gpointer data) {
  std::shared_ptr<State> held;
  {
    std::lock_guard taken(handOver);
    held = *static_cast<std::shared_ptr<State>*>(data);
  }
  State& state = *held;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(state.mutex);
      if (state.closed || state.queue.empty()) {
        state.scheduled = false;
        state.queue.clear();
        return G_SOURCE_REMOVE;
      }
      work = std::move(state.queue.front());
      state.queue.pop_front();
    }
    Guarded("handing over reader work", 0, [&] {
      work();
      return 0;
    });
  }
}

}  // namespace wyn::service
