// The virtual sensor: touches sent by tests and wbiosensor queue per device until a capture takes
// them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include "sensor_backend.h"

namespace wyn::service {

inline constexpr std::size_t kTouchQueueLimit = 16;

// What a finger key turns into: a digest, so that the key itself is kept nowhere.
Features FingerFeatures(std::string_view fingerKey);

class VirtualSensorDevice : public SensorDevice {
 public:
  VirtualSensorDevice();
  ~VirtualSensorDevice() override;

  void BeginCapture(std::function<void(SensorCapture)> done) override;
  void CancelCapture() override;

  // Queues a touch; `taken` (optional) runs when a capture takes it. False when the queue is full.
  bool Touch(const TouchRequest& touch, std::function<void()> taken);
  std::size_t Queued() const noexcept { return queue_.size(); }
  // Drops the waiting touches (those sent with a wait hear that they were taken); their count.
  std::size_t Discard();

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

class VirtualSensorBackend : public SensorBackend {
 public:
  std::string_view Name() const override { return "virtual"; }
  std::unique_ptr<SensorDevice> OpenDevice(std::u16string_view deviceInstanceId) override;
};

}  // namespace wyn::service
