/*
 * Matches touches with captures in memory, one touch for one capture. BeginCapture stores the
 * callback and Touch fills queue_; whichever comes second makes ScheduleDelivery queue an idle
 * call, and DeliverNow hands the oldest touch to the callback. A separate timer refuses touches
 * whose deadline passed. Both sources carry a raw pointer to the device, so the destructor has to
 * remove them.
 */
#include "virtual_sensor.h"

#include <glib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "callback_guard.h"
#include "loop_context.h"

namespace wyn::service {

// Hashes a fixed prefix and then the key with SHA-256, so equal keys give equal features. sizeof
// counts the closing zero byte, 22 bytes in all, and changing the prefix would change the features
// of each key. Features needs room for the 32-byte digest.
Features FingerFeatures(std::string_view fingerKey) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  static constexpr char kDomain[] = "wynbio virtual finger";
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(kDomain), sizeof kDomain);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(fingerKey.data()),
                    static_cast<gssize>(fingerKey.size()));
  Features features{};
  gsize size = features.size();
  g_checksum_get_digest(checksum, features.data(), &size);
  g_checksum_free(checksum);
  return features;
}

VirtualSensorDevice::VirtualSensorDevice() = default;

VirtualSensorDevice::~VirtualSensorDevice() {
  if (idleSource_ != 0) {
    RemoveSource(idleSource_);
  }
  if (expirySource_ != 0) {
    RemoveSource(expirySource_);
  }
}

void VirtualSensorDevice::BeginCapture(std::function<void(SensorCapture)> done) {
  done_ = std::move(done);
  ScheduleDelivery();
}

void VirtualSensorDevice::CancelCapture() {
  done_ = nullptr;
  if (idleSource_ != 0) {
    RemoveSource(idleSource_);
    idleSource_ = 0;
  }
}

bool VirtualSensorDevice::Touch(const TouchRequest& touch, bool hold, Answer answer,
                                Present present) {
  if (queue_.size() >= kTouchQueueLimit) {
    // With 16 queued and one sender gone, this leaves 15 and the new touch still fits.
    DropAbsent();  // room held by senders that left
  }
  if (queue_.size() >= kTouchQueueLimit) {
    return false;
  }
  Pending pending;
  pending.capture.good = !touch.bad;
  if (touch.bad) {
    pending.capture.rejectDetail = touch.rejectDetail;
  } else {
    pending.capture.features = FingerFeatures(touch.fingerKey);
  }
  pending.capture.image = touch.image;
  pending.answer = std::move(answer);
  pending.present = std::move(present);
  if (!hold) {
    pending.expires = Clock::now() + kTouchHold;
  }
  queue_.push_back(std::move(pending));
  ScheduleDelivery();
  ScheduleExpiry();
  return true;
}

std::size_t VirtualSensorDevice::Queued() const {
  std::size_t count = 0;
  for (const Pending& pending : queue_) {
    count += !pending.present || pending.present() ? 1 : 0;
  }
  return count;
}

std::size_t VirtualSensorDevice::Discard() {
  DropAbsent();
  std::deque<Pending> dropped = std::exchange(queue_, {});
  for (Pending& pending : dropped) {
    if (pending.answer) {
      pending.answer(false);
    }
  }
  return dropped.size();
}

void VirtualSensorDevice::DropAbsent() {
  std::erase_if(queue_, [](const Pending& p) { return p.present && !p.present(); });
}

void VirtualSensorDevice::ScheduleDelivery() {
  // An idle call rather than a direct one keeps the callback from running inside BeginCapture or
  // Touch; the id check allows one pending delivery at a time.
  if (done_ && !queue_.empty() && idleSource_ == 0) {
    idleSource_ = AddIdle(&VirtualSensorDevice::Deliver, this);
  }
}

void VirtualSensorDevice::ScheduleExpiry() {
  if (expirySource_ != 0) {
    return;  // it runs at the earliest deadline, and schedules the next one itself
  }
  std::optional<Clock::time_point> first;
  for (const Pending& pending : queue_) {
    if (pending.expires && (!first || *pending.expires < *first)) {
      first = pending.expires;
    }
  }
  if (!first) {
    return;
  }
  // A deadline already past can give a negative count, which as a guint would be a huge wait, so 1
  // ms is the least.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now());
  expirySource_ = AddTimeout(static_cast<guint>(std::max<std::int64_t>(1, wait.count())),
                             &VirtualSensorDevice::Expire, this);
}

int VirtualSensorDevice::Deliver(void* self) {
  auto* device = static_cast<VirtualSensorDevice*>(self);
  device->idleSource_ = 0;
  return Guarded("delivering a virtual touch", G_SOURCE_REMOVE,
                 [&] { return device->DeliverNow(); });
}

int VirtualSensorDevice::Expire(void* self) {
  auto* device = static_cast<VirtualSensorDevice*>(self);
  device->expirySource_ = 0;
  return Guarded("expiring virtual touches", G_SOURCE_REMOVE, [&] { return device->ExpireNow(); });
}

int VirtualSensorDevice::ExpireNow() {
  const Clock::time_point now = Clock::now();
  std::vector<Answer> refused;
  std::erase_if(queue_, [&](Pending& p) {
    if (!p.expires || *p.expires > now) {
      return false;
    }
    refused.push_back(std::move(p.answer));
    return true;
  });
  // Touches sent at 0 and 1000 ms expire at 1500 and 2500: the first run refuses one, and this
  // sets the timer for the other before the answers run.
  ScheduleExpiry();
  for (Answer& answer : refused) {
    if (answer) {
      answer(false);
    }
  }
  return G_SOURCE_REMOVE;
}

int VirtualSensorDevice::DeliverNow() {
  DropAbsent();
  // Either may have changed since the idle call was queued; a callback still waiting stays for the
  // next touch.
  if (!done_ || queue_.empty()) {
    return G_SOURCE_REMOVE;
  }
  // The touch leaves the queue only now, so a capture cancelled before this point loses nothing.
  Pending pending = std::move(queue_.front());
  queue_.pop_front();
  // Cleared before the callbacks run, so one that begins the next capture stores its own callback
  // without it being wiped afterwards.
  std::function<void(SensorCapture)> done = std::exchange(done_, nullptr);
  if (pending.answer) {
    pending.answer(true);
  }
  done(std::move(pending.capture));
  return G_SOURCE_REMOVE;
}

}  // namespace wyn::service
