#include "virtual_sensor.h"

#include <glib.h>

#include <optional>
#include <utility>

#include "callback_guard.h"
#include "finger_image.h"
#include "loop_context.h"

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
    RemoveSource(idleSource_);
  }
}

void VirtualSensorDevice::BeginCapture(std::function<void(SensorCapture)> done) {
  done_ = std::move(done);
  touches_.SetWaiting(true);
  ScheduleDelivery();
}

void VirtualSensorDevice::CancelCapture() {
  done_ = nullptr;
  touches_.SetWaiting(false);
  if (idleSource_ != 0) {
    RemoveSource(idleSource_);
    idleSource_ = 0;
  }
}

bool VirtualSensorDevice::Touch(const TouchRequest& touch, bool hold, Answer answer,
                                Present present) {
  SensorCapture capture;
  capture.good = !touch.bad;
  if (touch.bad) {
    capture.rejectDetail = touch.rejectDetail;
  } else {
    capture.features = FingerFeatures(touch.fingerKey);
  }
  capture.image = touch.image;
  capture.image.ppmm = kVirtualSensorPpmm;
  if (!touches_.Hold(std::move(capture), hold, std::move(answer), std::move(present))) {
    return false;
  }
  ScheduleDelivery();
  return true;
}

void VirtualSensorDevice::ScheduleDelivery() {
  if (done_ && idleSource_ == 0 && touches_.Queued() != 0) {
    idleSource_ = AddIdle(&VirtualSensorDevice::Deliver, this);
  }
}

int VirtualSensorDevice::Deliver(void* self) {
  auto* device = static_cast<VirtualSensorDevice*>(self);
  device->idleSource_ = 0;
  return Guarded("delivering a virtual touch", G_SOURCE_REMOVE,
                 [&] { return device->DeliverNow(); });
}

int VirtualSensorDevice::DeliverNow() {
  if (!done_) {
    return G_SOURCE_REMOVE;
  }
  // The touch leaves the queue only now, so a capture cancelled before this point loses nothing.
  std::optional<HeldTouches<SensorCapture>::Taken> taken = touches_.Take();
  if (!taken) {
    return G_SOURCE_REMOVE;
  }
  std::function<void(SensorCapture)> done = std::exchange(done_, nullptr);
  if (taken->answer) {
    taken->answer(true);
  }
  done(std::move(taken->payload));
  return G_SOURCE_REMOVE;
}

}  // namespace wyn::service
