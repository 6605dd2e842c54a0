// The sensor adapter of a unit whose engine matches on the host (the digest unit): it only
// captures. Everything runs on the service's main thread, on the loop of the service's own context
// (loop_context.h; GLib's default context belongs to the readers' thread):
//  - BeginCapture asks for one capture; the device calls `done` exactly once, later, from the
//    main loop (never from inside BeginCapture), unless CancelCapture is called first, after which
//    it never calls it. At most one capture is outstanding per device.
//  - A capture carries the features the matcher compares (a digest, never the finger's own data),
//    the reject detail of a bad capture, and the image the sensor saw, when it has one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "finger_features.h"
#include "wbio_protocol.h"

namespace wyn::service {

struct SensorCapture {
  bool good = false;
  WINBIO_REJECT_DETAIL rejectDetail = 0;  // of a bad capture
  Features features{};                    // of a good capture
  GreyImage image;                        // may be empty
};

class SensorDevice {
 public:
  virtual ~SensorDevice() = default;
  virtual void BeginCapture(std::function<void(SensorCapture)> done) = 0;
  virtual void CancelCapture() = 0;
};

}  // namespace wyn::service
