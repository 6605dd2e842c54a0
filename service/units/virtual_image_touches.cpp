/*
 * Pairs queued touches with a reader that asks for one finger at a time. Touch queues a request
 * with the future of its image, and SendNext sends the front one when needed_ is set and that
 * image is ready. A new touch, a change in the reader's need and a finished rendering each call
 * SendNext. DropStale and its single timer refuse touches whose time ran out.
 */
#include "virtual_image_touches.h"

#include <glib.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "callback_guard.h"

#include "loop_context.h"
#include "service_log.h"
#include "synthetic_finger.h"
#include "virtual_image_feed.h"
#include "virtual_sensor.h"

namespace wyn::service {

// Renderings copy alive_, a shared cell holding this; the destructor sets the cell to null, so an
// idle call that arrives later finds null instead of a dead object.
VirtualImageTouches::VirtualImageTouches(std::string socketPath)
    : socketPath_(std::move(socketPath)), alive_(std::make_shared<VirtualImageTouches*>(this)) {}

VirtualImageTouches::~VirtualImageTouches() {
  if (expirySource_ != 0) {
    RemoveSource(expirySource_);
  }
  *alive_ = nullptr;  // renderings still running wake nobody (their futures wait for them here)
}

bool VirtualImageTouches::Touch(const TouchRequest& touch, bool hold, Answer answer,
                                Present present) {
  DropStale();
  if (queue_.size() >= kTouchQueueLimit) {
    return false;
  }
  std::optional<Clock::time_point> expires;
  if (!hold) {
    expires = Clock::now() + kTouchHold;
  }
  // The deadline was taken before Render, so time spent drawing counts against the hold.
  queue_.push_back({Render(touch), std::move(answer), std::move(present), expires});
  SendNext();
  DropStale();
  return true;
}

std::size_t VirtualImageTouches::Queued() const {
  std::size_t count = 0;
  for (const Pending& pending : queue_) {
    count += !pending.present || pending.present() ? 1 : 0;
  }
  return count;
}

// Touches whose sender left get no answer and are not counted. queue_ is emptied before the
// answers run, so an answer may queue a new touch without disturbing the loop.
std::size_t VirtualImageTouches::Discard() {
  std::erase_if(queue_, [](const Pending& p) { return p.present && !p.present(); });
  std::deque<Pending> dropped = std::exchange(queue_, {});
  for (Pending& pending : dropped) {
    if (pending.answer) {
      pending.answer(false);
    }
  }
  return dropped.size();
}

void VirtualImageTouches::DropStale() {
  const Clock::time_point now = Clock::now();
  // Answers are gathered here and called last, because one may call back into this object while
  // erase_if is still walking queue_.
  std::vector<Answer> refused;
  std::optional<Clock::time_point> next;
  std::erase_if(queue_, [&](Pending& p) {
    if (p.present && !p.present()) {
      return true;
    }
    // A touch the waiting reader takes once its image is drawn is not stale.
    if (p.expires && *p.expires <= now && !needed_) {
      refused.push_back(std::move(p.answer));
      return true;
    }
    if (p.expires && *p.expires > now && (!next || *p.expires < *next)) {
      next = p.expires;
    }
    return false;
  });
  // A running timer is left alone: holds have equal length, so it was set for an earlier touch,
  // and its expiry arms the next. Rounding up, say 1499.2 ms to 1500, keeps it from firing early.
  if (next && expirySource_ == 0) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    expirySource_ = AddTimeout(static_cast<guint>(std::max<std::int64_t>(1, wait.count())),
                               &VirtualImageTouches::OnExpiry, this);
  }
  for (Answer& answer : refused) {
    if (answer) {
      answer(false);
    }
  }
}

int VirtualImageTouches::OnExpiry(void* data) {
  auto* self = static_cast<VirtualImageTouches*>(data);
  self->expirySource_ = 0;
  return Guarded("expiring touches of the virtual image reader", G_SOURCE_REMOVE, [&] {
    self->DropStale();
    return G_SOURCE_REMOVE;
  });
}

void VirtualImageTouches::FingerNeeded(bool needed) {
  needed_ = needed;
  SendNext();
  // With needed false this refuses touches that outlived their deadline while the reader was
  // waiting.
  DropStale();
}

std::future<GreyImage> VirtualImageTouches::Render(const TouchRequest& touch) {
  auto promise = std::make_shared<std::promise<GreyImage>>();
  std::future<GreyImage> image = promise->get_future();
  if (!touch.image.Empty()) {
    promise->set_value(touch.image);
    return image;
  }
  std::function<GreyImage()> render;
  if (touch.bad) {
    const BadTouch kind =
        touch.rejectDetail == WINBIO_FP_TOO_SHORT ? BadTouch::kTooShort : BadTouch::kSmudged;
    render = [index = badTouches_++, kind] {
      static const SyntheticFinger smudger("a bad touch");
      return smudger.BadTouchImage(index, kind);
    };
  } else {
    // The first touch of a key starts building its finger and later ones share that future. Two
    // touches of a new key get impressions 0 and 1 in order of arrival, whichever thread finishes
    // first.
    Finger& finger = fingers_[touch.fingerKey];
    if (!finger.valid()) {
      finger =
          std::async(std::launch::async, [key = touch.fingerKey] {
            return std::shared_ptr<const SyntheticFinger>(std::make_shared<SyntheticFinger>(key));
          }).share();
    }
    render = [finger, index = impressions_[touch.fingerKey]++] {
      return finger.get()->Impression(index);
    };
  }
  // The image first, then the loop hears of it (an idle call queued on the service's context).
  std::thread([promise, render = std::move(render), token = alive_, home = CurrentContext()] {
    try {
      promise->set_value(render());
    } catch (...) {
      // SendNext meets this exception at get() and answers false; if it left the thread's
      // function, the program would terminate.
      promise->set_exception(std::current_exception());
    }
    AddIdleOn(home, &VirtualImageTouches::OnRendered,
              new std::shared_ptr<VirtualImageTouches*>(token));
    g_main_context_unref(home);
  }).detach();
  return image;
}

int VirtualImageTouches::OnRendered(void* data) {
  std::unique_ptr<std::shared_ptr<VirtualImageTouches*>> token(
      static_cast<std::shared_ptr<VirtualImageTouches*>*>(data));
  return Guarded("a rendered touch", G_SOURCE_REMOVE, [&] {
    if (VirtualImageTouches* self = **token) {
      self->SendNext();
    }
    return G_SOURCE_REMOVE;
  });
}

void VirtualImageTouches::SendNext() {
  std::erase_if(queue_, [](const Pending& p) { return p.present && !p.present(); });
  // Polls the front touch without blocking: a drawn touch behind an undrawn one waits its turn.
  if (!needed_ || queue_.empty() ||
      queue_.front().image.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;  // a rendering that finishes calls again
  }
  Pending pending = std::move(queue_.front());
  queue_.pop_front();
  needed_ = false;  // until the reader asks again
  std::string error;
  if (!feed_) {
    feed_ = VirtualImageFeed::Connect(socketPath_, error);
  }
  GreyImage image;
  try {
    image = pending.image.get();
  } catch (const std::exception& e) {
    error = std::string("its image could not be made: ") + e.what();
  }
  bool sent = !image.Empty() && feed_ && feed_->SendImage(image, error);
  if (!sent) {
    Log(LogLevel::kWarning, "a touch cannot reach the virtual image reader: " + error);
    feed_.reset();
  }
  if (pending.answer) {
    pending.answer(sent);
  }
}

}  // namespace wyn::service
