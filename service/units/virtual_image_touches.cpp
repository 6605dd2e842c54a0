#include "virtual_image_touches.h"

#include <glib.h>

#include <thread>
#include <utility>

#include "callback_guard.h"

#include "service_log.h"
#include "synthetic_finger.h"
#include "virtual_image_feed.h"
#include "virtual_sensor.h"

namespace wyn::service {

VirtualImageTouches::VirtualImageTouches(std::string socketPath)
    : socketPath_(std::move(socketPath)), alive_(std::make_shared<VirtualImageTouches*>(this)) {}

VirtualImageTouches::~VirtualImageTouches() {
  *alive_ = nullptr;  // renderings still running wake nobody (their futures wait for them here)
}

bool VirtualImageTouches::Touch(const TouchRequest& touch, std::function<void()> taken) {
  if (queue_.size() >= kTouchQueueLimit) {
    return false;
  }
  queue_.push_back({Render(touch), std::move(taken)});
  SendNext();
  return true;
}

std::size_t VirtualImageTouches::Discard() {
  std::deque<Pending> dropped = std::exchange(queue_, {});
  for (Pending& pending : dropped) {
    if (pending.taken) {
      pending.taken();
    }
  }
  return dropped.size();
}

void VirtualImageTouches::FingerNeeded(bool needed) {
  needed_ = needed;
  SendNext();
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
  std::thread([promise, render = std::move(render), token = alive_] {
    try {
      promise->set_value(render());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
    g_idle_add(&VirtualImageTouches::OnRendered, new std::shared_ptr<VirtualImageTouches*>(token));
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
  if (!feed_ || !feed_->SendImage(pending.image.get(), error)) {
    Log(LogLevel::kWarning, "a touch cannot reach the virtual image reader: " + error);
    feed_.reset();
  }
  if (pending.taken) {
    pending.taken();
  }
}

}  // namespace wyn::service
