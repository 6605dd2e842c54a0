#include "event_monitor.h"

#include <sys/socket.h>
#include <unistd.h>

namespace wyn::service::client {

EventMonitor::EventMonitor(int fd, PWINBIO_EVENT_CALLBACK callback, PVOID context)
    : fd_(fd), wake_(NewWakeEvent()), callback_(callback), context_(context) {}

EventMonitor::~EventMonitor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (wake_ >= 0) {
    ::close(wake_);
  }
}

bool EventMonitor::Start() {
  std::shared_ptr<EventMonitor> self = shared_from_this();
  if (Threads().Spawn([self] { self->Run(); })) {
    return true;
  }
  std::lock_guard lock(mutex_);
  finished_ = true;  // nothing to wait for in Stop
  return false;
}

void EventMonitor::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);  // the service ends the registration at once
  Wake(wake_);
  if (thread_.load() == std::this_thread::get_id()) {
    return;  // from the callback: the thread ends when it returns
  }
  std::unique_lock lock(mutex_);
  finishedChanged_.wait(lock, [&] { return finished_; });
}

void EventMonitor::Run() {
  thread_.store(std::this_thread::get_id());
  try {
    Watch();
  } catch (...) {
    // No memory for the next event: the monitor ends, and Stop must not wait for ever.
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  finishedChanged_.notify_all();
}

void EventMonitor::Watch() {
  std::vector<std::uint8_t> buffer;
  bool open = true;
  while (open) {
    Frame frame;
    const FrameStatus taken = TakeFrame(buffer, false, frame);
    if (taken == FrameStatus::kMalformed) {
      break;
    }
    if (taken == FrameStatus::kNeedMore) {
      open = WaitReadable(fd_, wake_) && ReadSome(fd_, buffer);
      continue;
    }
    if (frame.opcode != (static_cast<std::uint16_t>(Op::kEvent) | kReplyBit)) {
      continue;
    }
    const auto message = DecodeEvent(frame.payload);
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || !message || Unloading()) {
        continue;
      }
    }
    auto* event =
        static_cast<WINBIO_EVENT*>(TheBlocks().Allocate(&message->event, sizeof(WINBIO_EVENT)));
    if (event != nullptr) {
      CallApplication([&] { callback_(context_, message->status, event); });  // it frees the event
    }
  }
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = stopping_;
  }
  if (!stopped && !Unloading()) {
    // The service went away: the monitor ends with an error event.
    WINBIO_EVENT error{};
    error.Type = WINBIO_EVENT_ERROR;
    error.Parameters.Error.ErrorCode = RPC_S_SERVER_UNAVAILABLE_HR;
    auto* event = static_cast<WINBIO_EVENT*>(TheBlocks().Allocate(&error, sizeof error));
    if (event != nullptr) {
      CallApplication([&] { callback_(context_, RPC_S_SERVER_UNAVAILABLE_HR, event); });
    }
  }
}

}  // namespace wyn::service::client
