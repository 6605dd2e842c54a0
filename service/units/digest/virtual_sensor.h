// The virtual sensor: touches sent by tests and wbiosensor, taken the way a reader takes a finger.
// A touch is held as HeldTouches says until a capture takes it; a capture begun while a touch is
// held takes it from the loop (never from inside BeginCapture). A touch carries the digest of its
// finger key, or the reject detail of a bad touch, and the image it was sent with
// (taken as the virtual sensor's 500 ppi).
#pragma once

#include <functional>
#include <string_view>

#include "biometric_unit.h"
#include "held_touches.h"
#include "sensor_backend.h"

namespace wyn::service {

// What a finger key turns into: a digest, so that the key itself is kept nowhere.
Features FingerFeatures(std::string_view fingerKey);

class VirtualSensorDevice : public SensorDevice, public TouchSensor {
 public:
  VirtualSensorDevice();
  ~VirtualSensorDevice() override;

  void BeginCapture(std::function<void(SensorCapture)> done) override;
  void CancelCapture() override;

  bool Touch(const TouchRequest& touch, bool hold, Answer answer, Present present) override;
  bool Waiting() const override { return touches_.Waiting(); }
  std::size_t Queued() const override { return touches_.Queued(); }
  std::size_t Discard() override { return touches_.Discard(); }

 private:
  void ScheduleDelivery();
  static int Deliver(void* self);
  int DeliverNow();

  HeldTouches<SensorCapture> touches_;
  std::function<void(SensorCapture)> done_;
  unsigned idleSource_ = 0;
};

}  // namespace wyn::service
