// The virtual sensor: touches sent by tests and wbiosensor, taken the way a reader takes a finger.
//
// A reader has no queue. A touch goes to the capture waiting on the device; with none waiting it
// is held for kTouchHold at most (a finger stays on a reader about that long, and an enrollment's
// next capture begins within it), then refused. A touch sent with a wait is a finger held on the
// reader: it stays until a capture takes it or its sender goes away, never longer.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "biometric_unit.h"
#include "sensor_backend.h"

namespace wyn::service {

inline constexpr std::size_t kTouchQueueLimit = 16;
inline constexpr std::chrono::milliseconds kTouchHold{1500};

// What a finger key turns into: a digest, so that the key itself is kept nowhere.
Features FingerFeatures(std::string_view fingerKey);

class VirtualSensorDevice : public SensorDevice, public TouchSensor {
 public:
  VirtualSensorDevice();
  ~VirtualSensorDevice() override;

  void BeginCapture(std::function<void(SensorCapture)> done) override;
  void CancelCapture() override;

  bool Touch(const TouchRequest& touch, bool hold, Answer answer, Present present) override;
  bool Waiting() const override { return static_cast<bool>(done_); }
  std::size_t Queued() const override;
  std::size_t Discard() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    SensorCapture capture;
    Answer answer;
    Present present;
    std::optional<Clock::time_point> expires;  // none: held for its sender
  };
  void DropAbsent();
  void ScheduleDelivery();
  void ScheduleExpiry();
  static int Deliver(void* self);
  static int Expire(void* self);
  int DeliverNow();
  int ExpireNow();

  std::deque<Pending> queue_;
  std::function<void(SensorCapture)> done_;
  unsigned idleSource_ = 0;
  unsigned expirySource_ = 0;
};

}  // namespace wyn::service
