// Fingers put on the service's virtual sensors ahead of the operations that take them, the way
// a person would (see FingerScript), for tests that drive the service through its clients.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wbio_channel.h"

namespace wyn::test {

// Fingers put on the virtual sensors the way a person would, ahead of the operations that take
// them: each touch is sent with a wait, so it stays on its sensor until an operation takes it,
// and a unit's touches are taken in the order given (the next is sent once the previous one was
// taken). Lift() takes the remaining fingers off and names the touches nothing took.
class FingerScript {
 public:
  ~FingerScript() { Lift(); }

  void Touch(WINBIO_UNIT_ID unit, const std::string& finger) {
    service::TouchRequest touch;
    touch.unitId = unit;
    touch.fingerKey = finger;
    Put(std::move(touch));
  }
  void Bad(WINBIO_UNIT_ID unit, WINBIO_REJECT_DETAIL detail) {
    service::TouchRequest touch;
    touch.unitId = unit;
    touch.bad = true;
    touch.rejectDetail = detail;
    Put(std::move(touch));
  }
  void Put(service::TouchRequest touch) {
    touch.wait = true;
    std::lock_guard lock(mutex_);
    std::unique_ptr<Lane>& lane = lanes_[touch.unitId];
    if (!lane) {
      lane = std::make_unique<Lane>();
    }
    const std::size_t index = touches_.size();
    touches_.push_back({"unit " + std::to_string(touch.unitId) + " " +
                            (touch.bad ? "bad touch " + std::to_string(touch.rejectDetail)
                                       : "finger '" + touch.fingerKey + "'"),
                        kNotSent});
    lane->queue.push_back({std::move(touch), index});
    if (!lane->thread.joinable()) {
      lane->thread = std::thread(&FingerScript::Run, this, lane.get());
    }
    changed_.notify_all();
  }

  // Waits until every touch given so far was taken (or ended otherwise); false at `timeout`.
  bool WaitAllAnswered(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const Touched& t : touches_) {
        if (t.result == kNotSent || t.result == kWaiting) {
          return false;
        }
      }
      return true;
    });
  }

  // Takes the fingers still waiting off their sensors; the touches no operation took.
  std::vector<std::string> Lift() {
    std::map<WINBIO_UNIT_ID, std::unique_ptr<Lane>> lanes;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& [unit, lane] : lanes_) {
        if (lane->fd >= 0) {
          ::shutdown(lane->fd, SHUT_RDWR);
        }
      }
      lanes.swap(lanes_);
      changed_.notify_all();
    }
    for (auto& [unit, lane] : lanes) {
      if (lane->thread.joinable()) {
        lane->thread.join();
      }
    }
    std::lock_guard lock(mutex_);
    std::vector<std::string> untaken;
    for (const Touched& t : touches_) {
      if (t.result != S_OK) {
        untaken.push_back(t.what + (t.result == kNotSent ? " (never sent)" : ""));
      }
    }
    touches_.clear();
    stopping_ = false;
    return untaken;
  }

 private:
  static constexpr HRESULT kNotSent = 1;
  static constexpr HRESULT kWaiting = 2;
  struct Queued {
    service::TouchRequest touch;
    std::size_t index;
  };
  struct Lane {
    std::deque<Queued> queue;
    std::thread thread;
    int fd = -1;
  };
  struct Touched {
    std::string what;
    HRESULT result;
  };

  void Run(Lane* lane) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !lane->queue.empty(); });
      if (stopping_) {
        return;
      }
      Queued next = std::move(lane->queue.front());
      lane->queue.pop_front();
      service::Channel channel;
      if (!channel.Connect()) {
        touches_[next.index].result = RPC_S_SERVER_UNAVAILABLE_HR;
        changed_.notify_all();
        continue;
      }
      lane->fd = channel.Descriptor();
      touches_[next.index].result = kWaiting;
      lock.unlock();
      service::Writer w;
      service::Encode(w, next.touch);
      std::vector<std::uint8_t> reply;
      const HRESULT result = channel.Call(service::Op::kTouch, w.Data(), reply)
                                 ? service::ReplyResult(reply)
                                 : RPC_S_SERVER_UNAVAILABLE_HR;
      lock.lock();
      lane->fd = -1;
      touches_[next.index].result = result;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<WINBIO_UNIT_ID, std::unique_ptr<Lane>> lanes_;
  std::vector<Touched> touches_;
  bool stopping_ = false;
};

// The process's finger script; ServiceTest lifts it after each test.
inline FingerScript& Fingers() {
  static FingerScript script;
  return script;
}

}  // namespace wyn::test
