#include "virtual_image_touches.h"

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "callback_guard.h"

#include "loop_context.h"
#include "service_log.h"
#include "synthetic_finger.h"
#include "virtual_image_feed.h"

namespace wyn::service {

VirtualImageTouches::VirtualImageTouches(std::string socketPath)
    : socketPath_(std::move(socketPath)), alive_(std::make_shared<VirtualImageTouches*>(this)) {}

VirtualImageTouches::~VirtualImageTouches() {
  *alive_ = nullptr;  // renderings still running wake nobody (their futures wait for them here)
}

bool VirtualImageTouches::Touch(const TouchRequest& touch, bool hold, Answer answer,
                                Present present) {
  // Checked first: a touch refused draws nothing and takes no impression of its finger.
  if (!touches_.HasRoom()) {
    return false;
  }
  touches_.Hold(Render(touch), hold, std::move(answer), std::move(present));
  // Sent on the loop's next turn, never from inside Touch: a touch that carries its image is
  // ready at once, and its answer must not run before the caller has counted it as waiting.
  GMainContext* home = CurrentContext();
  AddIdleOn(home, &VirtualImageTouches::OnRendered,
            new std::shared_ptr<VirtualImageTouches*>(alive_));
  g_main_context_unref(home);
  return true;
}

void VirtualImageTouches::FingerNeeded(bool needed) {
  touches_.SetWaiting(needed);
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
  std::thread([promise, render = std::move(render), token = alive_, home = CurrentContext()] {
    try {
      promise->set_value(render());
    } catch (...) {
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
  std::optional<HeldTouches<std::future<GreyImage>>::Taken> taken =
      touches_.Take([](const std::future<GreyImage>& image) {
        return image.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
  if (!taken) {
    return;  // a rendering that finishes calls again
  }
  std::string error;
  if (!feed_) {
    feed_ = VirtualImageFeed::Connect(socketPath_, error);
  }
  GreyImage image;
  try {
    image = taken->payload.get();
  } catch (const std::exception& e) {
    error = std::string("its image could not be made: ") + e.what();
  }
  bool sent = !image.Empty() && feed_ && feed_->SendImage(image, error);
  if (!sent) {
    Log(LogLevel::kWarning, "a touch cannot reach the virtual image reader: " + error);
    feed_.reset();
  }
  if (taken->answer) {
    taken->answer(sent);
  }
}

}  // namespace wyn::service
