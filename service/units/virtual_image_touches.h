// Scripted touches for libfprint's virtual image reader: the "touch" capability of a unit on
// that reader. A touch names a finger (the synthetic finger of that key; each touch is its next
// impression), carries its own image, or is a bad one (a smudged or too short touch, by its
// reject detail). Touches queue (up to kTouchQueueLimit) until the reader waits for a finger;
// then the next one goes to the reader's socket (FP_VIRTUAL_IMAGE), and `taken` runs. Fingers and
// impressions are rendered on worker threads (tens to hundreds of milliseconds each), never on
// the service's loop; a touch goes out once its image is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "biometric_unit.h"

namespace wyn::service {

class SyntheticFinger;
class VirtualImageFeed;

class VirtualImageTouches : public TouchSensor {
 public:
  explicit VirtualImageTouches(std::string socketPath);
  ~VirtualImageTouches() override;

  bool Touch(const TouchRequest& touch, std::function<void()> taken) override;
  std::size_t Queued() const override { return queue_.size(); }
  std::size_t Discard() override;

  // The reader waits for a finger (true) or no longer does (false).
  void FingerNeeded(bool needed);

 private:
  struct Pending {
    std::future<GreyImage> image;
    std::function<void()> taken;
  };
  using Finger = std::shared_future<std::shared_ptr<const SyntheticFinger>>;
  void SendNext();
  std::future<GreyImage> Render(const TouchRequest& touch);
  static int OnRendered(void* data);

  std::string socketPath_;
  std::unique_ptr<VirtualImageFeed> feed_;
  std::deque<Pending> queue_;
  bool needed_ = false;
  std::shared_ptr<VirtualImageTouches*> alive_;  // what a finished rendering wakes, if still there
  std::map<std::string, Finger> fingers_;
  std::map<std::string, std::uint32_t> impressions_;  // per finger key: the next impression
  std::uint32_t badTouches_ = 0;
};

}  // namespace wyn::service
