// Scripted touches for libfprint's virtual image reader: the "touch" capability of a unit on
// that reader. A touch names a finger (the synthetic finger of that key; each touch is its next
// impression), carries its own image, or is a bad one (a smudged or too short touch, by its
// reject detail). A touch goes to the reader's socket (FP_VIRTUAL_IMAGE) once the reader waits
// for a finger; until then it is held as HeldTouches says (kTouchHold, or while its sender holds
// it), and its answer says whether it went out. Fingers and impressions are rendered on worker
// threads (tens to hundreds of milliseconds each), never on the service's loop; a touch goes out
// once its image is ready. Everything else, FingerNeeded included, runs on the service's main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "biometric_unit.h"
#include "held_touches.h"

namespace wyn::service {

class SyntheticFinger;
class VirtualImageFeed;

class VirtualImageTouches : public TouchSensor {
 public:
  explicit VirtualImageTouches(std::string socketPath);
  ~VirtualImageTouches() override;

  bool Touch(const TouchRequest& touch, bool hold, Answer answer, Present present) override;
  bool Waiting() const override { return touches_.Waiting(); }
  std::size_t Queued() const override { return touches_.Queued(); }
  std::size_t Discard() override { return touches_.Discard(); }

  // The reader waits for a finger (true) or no longer does (false).
  void FingerNeeded(bool needed);

 private:
  using Finger = std::shared_future<std::shared_ptr<const SyntheticFinger>>;
  void SendNext();
  std::future<GreyImage> Render(const TouchRequest& touch);
  static int OnRendered(void* data);

  std::string socketPath_;
  std::unique_ptr<VirtualImageFeed> feed_;
  HeldTouches<std::future<GreyImage>> touches_;  // each with its image, drawn or being drawn
  std::shared_ptr<VirtualImageTouches*> alive_;  // what a finished rendering wakes, if still there
  std::map<std::string, Finger> fingers_;
  std::map<std::string, std::uint32_t> impressions_;  // per finger key: the next impression
  std::uint32_t badTouches_ = 0;
};

}  // namespace wyn::service
