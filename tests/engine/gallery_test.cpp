// Gallery: best-score identification over enrolled fingers, ties, cancel, removal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "minutiae_sets.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using testing::Finger;
using testing::MakeFinger;
using testing::MakeTouch;
using Status = IdentifyResult::Status;

// The result depends only on the finger and the seed, so a repeated call with the same arguments
// rebuilds an identical template. The tie and cousin tests below rely on this.
FingerTemplate Enrolled(const Finger& finger, std::uint32_t seed) {
  FingerTemplate t;
  t.impressions.push_back(MakeTouch(finger, {.drop = 0.15, .spurious = 0.1}, seed));
  return t;
}

// Distorts the finger more than Enrolled does: a turn, a shift and a stretch on top of the losses.
// The probe is therefore never a copy of the enrolled touch, even where the seeds agree.
Prepared Probe(const Finger& finger, std::uint32_t seed) {
  return Prepared(MakeTouch(
      finger, {.rotationDeg = 12, .dx = 20, .elastic = 5, .drop = 0.2, .spurious = 0.1}, seed));
}

// A finger that shares about half of `base`'s minutiae.
Finger Cousin(const Finger& base, std::uint32_t seed) {
  // Drawing the same number of minutiae keeps every index valid in both sets. For 45 minutiae the
  // loop copies indices 0, 2, ... 44, so 23 of the 45 are shared.
  Finger cousin = MakeFinger(seed, static_cast<int>(base.minutiae.size()));
  for (std::size_t i = 0; i < cousin.minutiae.size(); i += 2)
    cousin.minutiae[i] = base.minutiae[i];
  return cousin;
}

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Finger i gets id 1000 + i and 40 to 59 minutiae. Tests use this mapping to go from an index
    // in fingers_ to the expected id. Add must return true here, which it does for an id not yet
    // enrolled.
    for (std::uint32_t i = 0; i < 40; ++i) {
      fingers_.push_back(MakeFinger(500 + i, 40 + i % 20));
      ASSERT_TRUE(gallery_.Add(1000 + i, Enrolled(fingers_.back(), i)).value());
    }
  }
  Gallery gallery_;
  std::vector<Finger> fingers_;
};

TEST_F(GalleryTest, FindsTheFingerWithSameAnswerOnOneOrTwoThreads) {
  // Indices 0, 17 and 39 cover the first finger added, one in the middle and the last one.
  for (std::uint32_t i : {0u, 17u, 39u}) {
    const Prepared probe = Probe(fingers_[i], 77 + i);
    const IdentifyResult one = gallery_.Identify(probe, {.threads = 1});
    const IdentifyResult two = gallery_.Identify(probe, {.threads = 2});
    EXPECT_EQ(one.status, Status::kMatch);
    EXPECT_EQ(one.id, 1000 + i);
    EXPECT_GE(one.score, 30);
    // Equality with Size() means the search may not stop at the first score above the threshold,
    // as a better one could follow.
    EXPECT_EQ(one.compared, gallery_.Size());
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.id, one.id);
    EXPECT_EQ(two.score, one.score);
    EXPECT_EQ(two.compared, one.compared);
  }
  // A stranger is no match, yet its best score is reported.
  const IdentifyResult stranger = gallery_.Identify(Probe(MakeFinger(9999, 50), 1));
  EXPECT_EQ(stranger.status, Status::kNoMatch);
  EXPECT_LT(stranger.score, 30);
  EXPECT_EQ(stranger.compared, gallery_.Size());
}

TEST_F(GalleryTest, BestOfTwoSimilarFingersWins) {
  const Finger cousin = Cousin(fingers_[5], 4242);
  // The same seed is used again in the Compare call below, so that call scores the very template
  // stored under id 7.
  ASSERT_TRUE(gallery_.Add(7, Enrolled(cousin, 3)).value());
  const Prepared probe = Probe(fingers_[5], 11);
  const Prepared cousinProbe = Probe(cousin, 12);
  const IdentifyResult r = gallery_.Identify(probe, {.threads = 2});
  EXPECT_EQ(r.status, Status::kMatch);
  EXPECT_EQ(r.id, 1005u);
  EXPECT_GT(r.score, Compare(probe, Enrolled(cousin, 3)));
  // The swapped probe must pick the other finger. Id 1005 was added before id 7 and is the larger
  // number, so neither insertion order nor id order could give both answers.
  const IdentifyResult c = gallery_.Identify(cousinProbe, {.threads = 2});
  EXPECT_EQ(c.status, Status::kMatch);
  EXPECT_EQ(c.id, 7u);
}

TEST_F(GalleryTest, SameFingerUnderTwoIdsIsATie) {
  ASSERT_TRUE(gallery_.Add(5, Enrolled(fingers_[3], 3)).value());  // the template of id 1003
  const IdentifyResult r = gallery_.Identify(Probe(fingers_[3], 9), {.threads = 2});
  EXPECT_EQ(r.status, Status::kTie);
  // The ids are expected in ascending order, although 5 was added after 1003.
  EXPECT_EQ(r.tied, (std::vector<std::uint64_t>{5, 1003}));
  EXPECT_GE(r.score, 30);
  // Above every score: a tie below the threshold is no match.
  const IdentifyResult high = gallery_.Identify(Probe(fingers_[3], 9), {.threshold = 100});
  EXPECT_EQ(high.status, Status::kNoMatch);
  EXPECT_TRUE(high.tied.empty());
}

TEST_F(GalleryTest, RemovedFingerIsNotFoundAndTheOthersStay) {
  const std::size_t before = gallery_.Size();
  const std::size_t bytes = gallery_.MemoryBytes();
  EXPECT_TRUE(gallery_.Remove(1010));
  EXPECT_FALSE(gallery_.Remove(1010));
  EXPECT_EQ(gallery_.Size(), before - 1);
  EXPECT_LT(gallery_.MemoryBytes(), bytes);
  const IdentifyResult gone = gallery_.Identify(Probe(fingers_[10], 3));
  EXPECT_EQ(gone.status, Status::kNoMatch);
  // The id must not name the removed finger even in a result whose status is no match.
  EXPECT_NE(gone.id, 1010u);
  // The last finger took the removed one's slot and is still found.
  const IdentifyResult last = gallery_.Identify(Probe(fingers_[39], 3));
  EXPECT_EQ(last.status, Status::kMatch);
  EXPECT_EQ(last.id, 1039u);
  // Replacing keeps one entry per id.
  EXPECT_FALSE(gallery_.Add(1039, Enrolled(fingers_[38], 1)).value());
  EXPECT_EQ(gallery_.Size(), before - 1);
  // Finger 38 is now under 1038 with seed 38 and under 1039 with seed 1. These are two different
  // touches, so this tie does not come from identical templates as the one for ids 5 and 1003
  // does.
  EXPECT_EQ(gallery_.Identify(Probe(fingers_[38], 3)).status, Status::kTie);
}

TEST(GalleryEdgeTest, EmptyGalleryAndBadTemplates) {
  Gallery gallery;
  const IdentifyResult r = gallery.Identify(Probe(MakeFinger(1, 50), 1));
  EXPECT_EQ(r.status, Status::kNoMatch);
  EXPECT_EQ(r.compared, 0u);
  EXPECT_EQ(r.score, 0);
  const auto empty = gallery.Add(1, FingerTemplate{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, ErrorCode::kBadArgument);
  FingerTemplate blank;
  // Two impressions without any minutiae: the count is acceptable, but there is nothing in them to
  // match.
  blank.impressions.resize(2);
  EXPECT_FALSE(gallery.Add(1, blank).ok());
  FingerTemplate tooMany;
  // Each impression is usable by itself, so the count, one above the limit, is the only ground for
  // refusal.
  tooMany.impressions.resize(kMaxImpressions + 1, Enrolled(MakeFinger(2, 40), 1).impressions[0]);
  EXPECT_FALSE(gallery.Add(1, tooMany).ok());
  // Each refused Add must leave the gallery as it was, with no partial entry.
  EXPECT_EQ(gallery.Size(), 0u);
}

TEST(GalleryCancelTest, CancelStopsALargeIdentify) {
  Gallery gallery;
  const Finger finger = MakeFinger(3, 60);
  const FingerTemplate enrolled = Enrolled(finger, 1);
  constexpr std::size_t kSize = 1500;
  // One template under many ids is enough, since only the amount of work matters. The probe is of
  // another finger.
  for (std::uint64_t id = 0; id < kSize; ++id)
    ASSERT_TRUE(gallery.Add(id, enrolled).ok());
  const Prepared probe = Probe(MakeFinger(4, 60), 2);

  // With the flag set before the call, Identify must return without a single comparison.
  std::atomic<bool> cancel{true};
  const IdentifyResult before = gallery.Identify(probe, {.threads = 2, .cancel = &cancel});
  EXPECT_EQ(before.status, Status::kCancelled);
  EXPECT_EQ(before.compared, 0u);

  cancel = false;
  // Makes the canceller's delay count from just before Identify starts. Without it the delay could
  // run out while this thread is still on its way to the call.
  std::atomic<bool> started{false};
  std::thread canceller([&] {
    while (!started)
      std::this_thread::yield();
    // The delay has to be shorter than a single-threaded pass over all 1500 entries, or the search
    // would finish before the flag is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel = true;
  });
  started = true;
  const IdentifyResult during = gallery.Identify(probe, {.threads = 1, .cancel = &cancel});
  // The thread holds references to cancel and started, so it must end before they go out of scope.
  canceller.join();
  EXPECT_EQ(during.status, Status::kCancelled);
  EXPECT_LT(during.compared, kSize);
}

}  // namespace
}  // namespace wyn::engine
