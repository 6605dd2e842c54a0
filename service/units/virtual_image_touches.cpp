#include "virtual_image_touches.h"

#include <utility>

#include "service_log.h"
#include "synthetic_finger.h"
#include "virtual_image_feed.h"
#include "virtual_sensor.h"

namespace wyn::service {

VirtualImageTouches::VirtualImageTouches(std::string socketPath)
    : socketPath_(std::move(socketPath)) {}

VirtualImageTouches::~VirtualImageTouches() = default;

bool VirtualImageTouches::Touch(const TouchRequest& touch, std::function<void()> taken) {
  if (queue_.size() >= kTouchQueueLimit) {
    return false;
  }
  queue_.push_back({touch, std::move(taken)});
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

GreyImage VirtualImageTouches::ImageOf(const TouchRequest& touch) {
  if (!touch.image.Empty()) {
    return touch.image;
  }
  if (touch.bad) {
    static const SyntheticFinger smudger("a bad touch");
    return smudger.BadTouchImage(badTouches_++, touch.rejectDetail == WINBIO_FP_TOO_SHORT
                                                    ? BadTouch::kTooShort
                                                    : BadTouch::kSmudged);
  }
  std::unique_ptr<SyntheticFinger>& finger = fingers_[touch.fingerKey];
  if (!finger) {
    finger = std::make_unique<SyntheticFinger>(touch.fingerKey);
  }
  return finger->Impression(impressions_[touch.fingerKey]++);
}

void VirtualImageTouches::SendNext() {
  if (!needed_ || queue_.empty()) {
    return;
  }
  Pending pending = std::move(queue_.front());
  queue_.pop_front();
  needed_ = false;  // until the reader asks again
  std::string error;
  if (!feed_) {
    feed_ = VirtualImageFeed::Connect(socketPath_, error);
  }
  if (!feed_ || !feed_->SendImage(ImageOf(pending.touch), error)) {
    Log(LogLevel::kWarning, "a touch cannot reach the virtual image reader: " + error);
    feed_.reset();
  }
  if (pending.taken) {
    pending.taken();
  }
}

}  // namespace wyn::service
