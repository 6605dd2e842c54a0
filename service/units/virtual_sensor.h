// The virtual sensor, the digest unit's sensor adapter: touches sent by tests and wbiosensor
// queue per device until a capture takes them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include "biometric_unit.h"
#include "sensor_backend.h"

namespace wyn::service {

inline constexpr std::size_t kTouchQueueLimit = 16;

// What a finger key turns into: a digest, so that the key itself is kept nowhere.
Features FingerFeatures(std::string_view fingerKey);

class VirtualSensorDevice : public SensorDevice, public TouchSensor {
 public:
  VirtualSensorDevice();
  ~VirtualSensorDevice() override;

  void BeginCapture(std::function<void(SensorCapture)> done) override;
  void CancelCapture() override;

  // False when the queue is full.
  bool Touch(const TouchRequest& touch, std::function<void()> taken) override;
  std::size_t Queued() const override { return queue_.size(); }
  std::size_t Discard() override;

 private:
  struct Pending {
    SensorCapture capture;
    std::function<void()> taken;
  };
  void ScheduleDelivery();
  static int Deliver(void* self);
  int DeliverNow();

  std::deque<Pending> queue_;
  std::function<void(SensorCapture)> done_;
  unsigned idleSource_ = 0;
};

}  // namespace wyn::service
