// Touches offered to a scripted reader (tests, wbiosensor, the pad) and held until a capture
// takes them: the one rule every scripted sensor keeps, whatever it does with a touch it takes.
//
// A reader has no queue. A touch goes to the capture waiting on the unit; with none waiting it is
// held kTouchHold at most (a finger stays on a reader about that long, and an enrollment's next
// capture begins within it), then refused. A touch sent with `hold` is a finger kept on the
// reader: it stays until a capture takes it or its sender goes away, never longer. At most
// kTouchQueueLimit touches are held.
//
//  - Every touch held is answered once: by whoever takes it (Take hands its answer over), or with
//    false when it expires or is discarded. One whose sender left (its Present says false) is
//    dropped unanswered: nobody is there to hear.
//  - While a capture waits, no touch expires: the capture takes the first one as soon as it can go
//    (an image reader's touch may still be being drawn). Once no capture waits, touches past their
//    time are refused.
//  - Everything runs on the service's loop (the main thread, on the service's own context:
//    loop_context.h); expiry is a timeout source there. Answers run from HasRoom, Hold, Discard and
//    that timeout, never from inside Take or SetWaiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "biometric_unit.h"

namespace wyn::service {

inline constexpr std::size_t kTouchQueueLimit = 16;
inline constexpr std::chrono::milliseconds kTouchHold{1500};

// One GLib timeout on the calling thread's context (the service's loop) that runs `expire` by the
// earliest deadline it was armed for. Removed when destroyed.
class TouchExpiryTimer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TouchExpiryTimer(std::function<void()> expire);
  ~TouchExpiryTimer();
  TouchExpiryTimer(const TouchExpiryTimer&) = delete;
  TouchExpiryTimer& operator=(const TouchExpiryTimer&) = delete;

  // Runs `expire` from the loop by `deadline` (on the next turn when it has passed already).
  void ArmBy(Clock::time_point deadline);

 private:
  static int OnTimeout(void* self);

  std::function<void()> expire_;
  unsigned source_ = 0;
  Clock::time_point deadline_{};
};

// The held touches of one unit; Payload is what a taken touch gives its capture.
template <class Payload>
class HeldTouches {
 public:
  using Clock = std::chrono::steady_clock;
  using Answer = TouchSensor::Answer;
  using Present = TouchSensor::Present;
  struct Taken {
    Payload payload;
    Answer answer;  // the taker tells the sender whether the touch counted
  };

  HeldTouches() : timer_([this] { DropStale(); }) {}
  HeldTouches(const HeldTouches&) = delete;
  HeldTouches& operator=(const HeldTouches&) = delete;

  // Whether Hold would keep a touch now (drops the stale ones first); lets a sensor check before
  // it spends work on the touch.
  bool HasRoom() {
    DropStale();
    return queue_.size() < kTouchQueueLimit;
  }

  // Holds a touch, `hold` for its sender, else for kTouchHold. False when kTouchQueueLimit are held
  // already: the touch is not kept and its answer is never called.
  bool Hold(Payload payload, bool hold, Answer answer, Present present) {
    DropStale();
    if (queue_.size() >= kTouchQueueLimit) {
      return false;
    }
    Entry entry{std::move(payload), std::move(answer), std::move(present), std::nullopt};
    if (!hold) {
      entry.expires = Clock::now() + kTouchHold;
    }
    queue_.push_back(std::move(entry));
    Rearm();
    return true;
  }

  // Whether a capture waits for a touch; it stops waiting when it takes one.
  void SetWaiting(bool waiting) {
    waiting_ = waiting;
    Rearm();
  }
  bool Waiting() const { return waiting_; }

  // The touches held now whose senders are still there.
  std::size_t Queued() const {
    std::size_t count = 0;
    for (const Entry& entry : queue_) {
      count += Absent(entry) ? 0 : 1;
    }
    return count;
  }

  // Drops every touch held (their senders hear that nothing took them); their count.
  std::size_t Discard() {
    DropAbsent();
    std::deque<Entry> dropped = std::exchange(queue_, {});
    for (Entry& entry : dropped) {
      if (entry.answer) {
        entry.answer(false);
      }
    }
    return dropped.size();
  }

  // The first touch, for the waiting capture, once `ready(payload)` says it can go: it leaves the
  // queue and the capture no longer waits. Nothing (and the capture still waits) otherwise.
  template <class Ready>
  std::optional<Taken> Take(Ready&& ready) {
    DropAbsent();
    if (!waiting_ || queue_.empty() || !ready(std::as_const(queue_.front().payload))) {
      return std::nullopt;
    }
    Taken taken{std::move(queue_.front().payload), std::move(queue_.front().answer)};
    queue_.pop_front();
    waiting_ = false;
    Rearm();
    return taken;
  }
  std::optional<Taken> Take() {
    return Take([](const Payload&) { return true; });
  }

 private:
  struct Entry {
    Payload payload;
    Answer answer;
    Present present;
    std::optional<Clock::time_point> expires;  // none: held for its sender
  };

  static bool Absent(const Entry& entry) { return entry.present && !entry.present(); }

  void DropAbsent() { std::erase_if(queue_, &HeldTouches::Absent); }

  // Drops the touches whose senders left and refuses those past their time (none while a
  // capture waits).
  void DropStale() {
    DropAbsent();
    std::vector<Answer> refused;
    if (!waiting_) {
      const Clock::time_point now = Clock::now();
      std::erase_if(queue_, [&](Entry& entry) {
        if (!entry.expires || *entry.expires > now) {
          return false;
        }
        refused.push_back(std::move(entry.answer));
        return true;
      });
    }
    Rearm();
    for (Answer& answer : refused) {
      if (answer) {
        answer(false);
      }
    }
  }

  // The timer runs by the earliest deadline; while a capture waits none is due.
  void Rearm() {
    if (waiting_) {
      return;
    }
    std::optional<Clock::time_point> earliest;
    for (const Entry& entry : queue_) {
      if (entry.expires && (!earliest || *entry.expires < *earliest)) {
        earliest = entry.expires;
      }
    }
    if (earliest) {
      timer_.ArmBy(*earliest);
    }
  }

  std::deque<Entry> queue_;
  bool waiting_ = false;
  TouchExpiryTimer timer_;
};

}  // namespace wyn::service
