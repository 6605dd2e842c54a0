/*
 * Runs posted closures on one thread looping over GLib's default context, and lets a caller block
 * on a closure and receive its exception.
 */
#include "reader_thread.h"

#include <condition_variable>
#include <exception>
#include <utility>

namespace wyn::service {

ReaderThread::ReaderThread()
    : context_(g_main_context_default()),
      loop_(g_main_loop_new(context_, FALSE)),
      mailbox_(context_),
      thread_([this] { g_main_loop_run(loop_); }) {}

ReaderThread::~ReaderThread() {
  // Quitting from inside the loop matters: a direct quit arriving before g_main_loop_run starts
  // would be lost, and join would hang.
  Post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  // Whatever the loop left is run by nobody now; the mailbox drops it.
  mailbox_.Close();
  g_main_loop_unref(loop_);
}

void ReaderThread::Post(std::function<void()> work) {
  mailbox_.Post(std::move(work));
}

void ReaderThread::Call(const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable doneSignal;
  bool done = false;
  std::exception_ptr failure;
  Post([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // Held through the notify, so the waiter cannot return and destroy these stack locals while
    // they are still in use.
    std::lock_guard lock(mutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock lock(mutex);
  doneSignal.wait(lock, [&] { return done; });
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace wyn::service
