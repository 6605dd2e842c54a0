#include "held_touches.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "callback_guard.h"
#include "loop_context.h"

namespace wyn::service {

TouchExpiryTimer::TouchExpiryTimer(std::function<void()> expire) : expire_(std::move(expire)) {}

TouchExpiryTimer::~TouchExpiryTimer() {
  if (source_ != 0) {
    RemoveSource(source_);
  }
}

void TouchExpiryTimer::ArmBy(Clock::time_point deadline) {
  if (source_ != 0 && deadline_ <= deadline) {
    return;  // it runs soon enough, and whoever it runs arms it again for what is left
  }
  if (source_ != 0) {
    RemoveSource(source_);
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  deadline_ = deadline;
  source_ = AddTimeout(static_cast<guint>(std::max<std::int64_t>(1, wait.count())),
                       &TouchExpiryTimer::OnTimeout, this);
}

int TouchExpiryTimer::OnTimeout(void* self) {
  auto* timer = static_cast<TouchExpiryTimer*>(self);
  timer->source_ = 0;
  return Guarded("expiring held touches", G_SOURCE_REMOVE, [&] {
    timer->expire_();
    return G_SOURCE_REMOVE;
  });
}

}  // namespace wyn::service
