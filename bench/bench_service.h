// What the service benchmarks share, on the test-support layer (its temporary root and service
// rig): a private machine root with its run folder, and the real service running on it with a
// channel for virtual touches.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "service_rig.h"
#include "temp_root.h"
#include "wbio_channel.h"

namespace wyn::bench {

// A new temporary machine root with its run folder, the current one (WYNBIO_ROOT) while it
// lives; removed with it.
class BenchRoot : public test::TempRoot {
 public:
  BenchRoot() { ::mkdir((Path() / "run").c_str(), 0755); }
  std::string Text() const { return Path().string(); }
};

// `wbiosrvc run` on a root of its own, which the caller sets up between construction and
// Start(); ended and the root removed with the object.
class RunningService {
 public:
  RunningService() = default;
  ~RunningService() {
    touches_.Close();
    test::StopService(pid_);
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  const BenchRoot& Root() const { return root_; }
  // The service's process (for its resident size and CPU time); 0 before Start().
  pid_t Pid() const { return pid_; }

  // False when the service does not answer. The benchmarks send requests back to back, far
  // faster than any real program, to time the service itself: its per-user request pace
  // (service_limits.h) is lifted for them unless the caller chose one.
  bool Start() {
    ::setenv("WBIOSRVC_REQUEST_RATE", "1000000000", 0);
    ::setenv("WBIOSRVC_REQUEST_BURST", "1000000000", 0);
    pid_ = test::StartService();
    return pid_ != 0 && touches_.Connect();
  }

  // A finger on virtual unit 1, held on the sensor until the next operation takes it; its answer
  // is read before the next touch, so none pile up unread.
  void Touch(const std::string& finger) {
    if (touchWaiting_) {
      service::Frame answer;
      touches_.Receive(answer);
    }
    service::TouchRequest touch;
    touch.unitId = 1;
    touch.fingerKey = finger;
    touchWaiting_ = test::SendHeldTouch(touches_, std::move(touch));
  }

 private:
  BenchRoot root_;
  pid_t pid_ = 0;
  service::Channel touches_;
  bool touchWaiting_ = false;
};

inline double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// One ping's round trip on `channel`, in milliseconds.
inline double PingMs(service::Channel& channel) {
  std::vector<std::uint8_t> reply;
  const auto start = std::chrono::steady_clock::now();
  channel.Call(service::Op::kPing, {}, reply);
  return Ms(std::chrono::steady_clock::now() - start);
}

}  // namespace wyn::bench
