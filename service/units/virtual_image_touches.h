// Scripted touches for libfprint's virtual image reader: the "touch" capability of a unit on
// that reader. A touch names a finger (the synthetic finger of that key; each touch is its next
// impression), carries its own image, or is a bad one (a smudged or too short touch, by its
// reject detail). A touch goes to the reader's socket (FP_VIRTUAL_IMAGE) once the reader waits
// for a finger; until then it is held as TouchSensor says (kTouchHold, or while its sender holds
// it), at most kTouchQueueLimit of them, and its answer says whether it went out. Fingers and
// impressions are rendered on worker threads (tens to hundreds of milliseconds each), never on
// the service's loop; a touch goes out once its image is ready.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "biometric_unit.h"

namespace wyn::service {

class SyntheticFinger;
class VirtualImageFeed;

class VirtualImageTouches : public TouchSensor {
 public:
  explicit VirtualImageTouches(std::string socketPath);
  ~VirtualImageTouches() override;

  bool Touch(const TouchRequest& touch, bool hold, Answer answer, Present present) override;
  bool Waiting() const override { return needed_; }
  std::size_t Queued() const override;
  std::size_t Discard() override;

  // The reader waits for a finger (true) or no longer does (false).
  void FingerNeeded(bool needed);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::future<GreyImage> image;
    Answer answer;
    Present present;
    std::optional<Clock::time_point> expires;  // none: held for its sender
  };
  using Finger = std::shared_future<std::shared_ptr<const SyntheticFinger>>;
  void SendNext();
  std::future<GreyImage> Render(const TouchRequest& touch);
  static int OnRendered(void* data);
  // Refuses the touches that expired or whose sender left; arms the timer for the next expiry.
  void DropStale();
  static int OnExpiry(void* data);

  std::string socketPath_;
  std::unique_ptr<VirtualImageFeed> feed_;
  std::deque<Pending> queue_;
  bool needed_ = false;
  std::shared_ptr<VirtualImageTouches*> alive_;  // what a finished rendering wakes, if still there
  std::map<std::string, Finger> fingers_;
  std::map<std::string, std::uint32_t> impressions_;  // per finger key: the next impression
  std::uint32_t badTouches_ = 0;
  unsigned expirySource_ = 0;
};

}  // namespace wyn::service
