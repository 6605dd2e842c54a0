#include "virtual_sensor.h"

#include <glib.h>

#include <utility>

#include "callback_guard.h"

namespace wyn::service {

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
    g_source_remove(idleSource_);
  }
}

void VirtualSensorDevice::BeginCapture(std::function<void(SensorCapture)> done) {
  done_ = std::move(done);
  ScheduleDelivery();
}

void VirtualSensorDevice::CancelCapture() {
  done_ = nullptr;
  if (idleSource_ != 0) {
    g_source_remove(idleSource_);
    idleSource_ = 0;
  }
}

bool VirtualSensorDevice::Touch(const TouchRequest& touch, std::function<void()> taken) {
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
  pending.taken = std::move(taken);
  queue_.push_back(std::move(pending));
  ScheduleDelivery();
  return true;
}

std::size_t VirtualSensorDevice::Discard() {
  std::deque<Pending> dropped = std::exchange(queue_, {});
  for (Pending& pending : dropped) {
    if (pending.taken) {
      pending.taken();
    }
  }
  return dropped.size();
}

void VirtualSensorDevice::ScheduleDelivery() {
  if (done_ && !queue_.empty() && idleSource_ == 0) {
    idleSource_ = g_idle_add(&VirtualSensorDevice::Deliver, this);
  }
}

int VirtualSensorDevice::Deliver(void* self) {
  auto* device = static_cast<VirtualSensorDevice*>(self);
  device->idleSource_ = 0;
  return Guarded("delivering a virtual touch", G_SOURCE_REMOVE,
                 [&] { return device->DeliverNow(); });
}

int VirtualSensorDevice::DeliverNow() {
  VirtualSensorDevice* device = this;
  if (!device->done_ || device->queue_.empty()) {
    return G_SOURCE_REMOVE;
  }
  // The touch leaves the queue only now, so a capture cancelled before this point loses nothing.
  Pending pending = std::move(device->queue_.front());
  device->queue_.pop_front();
  std::function<void(SensorCapture)> done = std::exchange(device->done_, nullptr);
  if (pending.taken) {
    pending.taken();
  }
  done(std::move(pending.capture));
  return G_SOURCE_REMOVE;
}

}  // namespace wyn::service
