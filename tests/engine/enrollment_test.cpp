// EnrollmentBuilder: refuses poor samples and other fingers, completes within its limits once
// the samples cover the finger.
#include <gtest/gtest.h>

#include "minutiae_sets.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using testing::GoodSample;
using testing::MakeFinger;
using testing::MakeTouch;
using testing::Touch;
using Outcome = EnrollmentBuilder::Outcome;

// Touches that wander over the finger: each sees a different part, overlapping the last.
Touch Wandering(int i) {
  const double dx[] = {0, -40, 40, 0, 0, -30, 30, 20, -20, 10};
  const double dy[] = {0, 0, 0, -40, 40, -30, 30, 20, -20, 10};
  return {.rotationDeg = (i % 3 - 1) * 8.0,
          .dx = dx[i % 10],
          .dy = dy[i % 10],
          .elastic = 4,
          .drop = 0.2,
          .spurious = 0.1,
          .cropX = 0.25,
          .cropY = 0.25};
}

TEST(EnrollmentTest, CompletesWithinItsLimits) {
  for (const EnrollmentBuilder::Limits limits :
       {EnrollmentBuilder::Limits{3, 8}, EnrollmentBuilder::Limits{5, 6},
        EnrollmentBuilder::Limits{2, 2}}) {
    EnrollmentBuilder builder(limits);
    const auto finger = MakeFinger(21, 55);
    std::size_t added = 0;
    std::uint8_t percent = 0;
    EnrollmentBuilder::Progress p;
    while (!builder.Complete() && added < 20) {
      p = builder.Add(
          GoodSample(MakeTouch(finger, Wandering(static_cast<int>(added)), 40 + added)));
      ++added;
      ASSERT_NE(p.outcome, Outcome::kDifferentFinger) << "sample " << added;
      EXPECT_EQ(p.samples, added);
      EXPECT_GE(p.percent, percent);
      percent = p.percent;
      EXPECT_LE(p.samples + p.remaining, limits.maxSamples);
    }
    EXPECT_EQ(p.outcome, Outcome::kComplete);
    EXPECT_EQ(p.percent, 100);
    EXPECT_EQ(p.remaining, 0u);
    EXPECT_GE(added, limits.minSamples);
    EXPECT_LE(added, limits.maxSamples);
    const FingerTemplate t = builder.Build();
    EXPECT_EQ(t.impressions.size(), added);
    // A sample offered after completion is not kept.
    EXPECT_EQ(builder.Add(GoodSample(MakeTouch(finger, {}, 99))).outcome, Outcome::kComplete);
    EXPECT_EQ(builder.Build().impressions.size(), added);
    // The template recognises a new touch of its finger.
    const Prepared probe(MakeTouch(finger, {.rotationDeg = 5, .drop = 0.2, .spurious = 0.1}, 7));
    EXPECT_GE(Compare(probe, t), 30);
  }
}

TEST(EnrollmentTest, RefusesPoorSamplesAndOtherFingers) {
  EnrollmentBuilder builder({3, 8});
  const auto finger = MakeFinger(31, 50);

  Extraction poor = GoodSample(MakeTouch(finger, {}, 1));
  poor.quality.verdict = Verdict::kSmudged;
  EXPECT_EQ(builder.Add(poor).outcome, Outcome::kPoorQuality);
  Extraction empty = GoodSample(Impression{});
  EXPECT_EQ(builder.Add(empty).outcome, Outcome::kPoorQuality);
  EXPECT_EQ(builder.Build().impressions.size(), 0u);

  const auto first = builder.Add(GoodSample(MakeTouch(finger, Wandering(0), 2)));
  EXPECT_EQ(first.outcome, Outcome::kAccepted);
  EXPECT_EQ(first.samples, 1u);
  EXPECT_GT(first.percent, 0);
  EXPECT_LT(first.percent, 100);

  const auto other = builder.Add(GoodSample(MakeTouch(MakeFinger(32, 50), Wandering(1), 3)));
  EXPECT_EQ(other.outcome, Outcome::kDifferentFinger);
  EXPECT_EQ(other.samples, 1u);
  EXPECT_EQ(builder.Add(poor).samples, 1u);
  EXPECT_EQ(builder.Add(GoodSample(MakeTouch(finger, Wandering(7), 4))).outcome,
            Outcome::kAccepted);
  EXPECT_EQ(builder.Build().impressions.size(), 2u);
}

TEST(EnrollmentTest, TheSameTouchAgainCompletesAtTheMinimum) {
  // Samples that bring nothing new cover no more of the finger: complete as soon as allowed.
  EnrollmentBuilder builder({4, 8});
  const auto finger = MakeFinger(41, 50);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(builder.Add(GoodSample(MakeTouch(finger, {.jitter = 1}, 5 + i))).outcome,
              Outcome::kAccepted);
  EXPECT_EQ(builder.Add(GoodSample(MakeTouch(finger, {.jitter = 1}, 9))).outcome,
            Outcome::kComplete);
}

}  // namespace
}  // namespace wyn::engine
