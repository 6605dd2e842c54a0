// The matcher: touches of one finger match across moves, turns, stretch and crops; other fingers
// do not; scores do not depend on argument order or on preparing twice.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../engine/src/calibration.h"
#include "minutiae_sets.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using testing::MakeFinger;
using testing::MakeTouch;
using testing::Touch;

constexpr int kFingers = 6;
const double kThreshold = ScoreForFmr(1e-3);  // 30

struct Case {
  std::string name;
  Touch touch;
};

// Every case also drops a fifth of the minutiae and adds a tenth of spurious ones.
Touch Lossy(Touch t) {
  // Zero counts as not set and takes the default. A case's own value, such as HeavyLoss's 0.3, is
  // kept, but a case cannot ask for no loss at all.
  t.drop = t.drop ? t.drop : 0.2;
  t.spurious = t.spurious ? t.spurious : 0.1;
  return t;
}

class TransformTest : public ::testing::TestWithParam<Case> {};

TEST_P(TransformTest, SameFingerMatchesOthersDoNot) {
  const Touch reference = Lossy({});
  for (int f = 0; f < kFingers; ++f) {
    // The enrolled finger grows from 40 to 60 minutiae while the stranger shrinks from 60 to 40,
    // so strangers are tried with both more and fewer minutiae than the enrolled one. The seed
    // ranges do not overlap.
    const auto finger = MakeFinger(100 + f, 40 + 4 * f);
    // Seed 1 here and seed 2 for the probes give different losses, noise and false minutiae, so
    // even the Identity case compares two unlike touches.
    const Prepared enrolled(MakeTouch(finger, reference, 1));
    const Prepared same(MakeTouch(finger, Lossy(GetParam().touch), 2));
    EXPECT_GE(Compare(same, enrolled), kThreshold) << "finger " << f;
    const auto other = MakeFinger(200 + f, 60 - 4 * f);
    // The stranger gets the same touch as the true finger, so only the finger itself can account
    // for the lower score.
    const Prepared stranger(MakeTouch(other, Lossy(GetParam().touch), 2));
    EXPECT_LT(Compare(stranger, enrolled), kThreshold) << "finger " << f;
  }
}

// Most cases keep 197 pixels per centimetre, like the reference. At1000ppi uses 394, so its
// coordinates are twice as large and the matcher has to bring both to one scale. The names become
// part of the test names and must be plain alphanumerics.
INSTANTIATE_TEST_SUITE_P(
    Touches, TransformTest,
    ::testing::Values(Case{"Identity", {}}, Case{"Shift", {.dx = 60, .dy = -45}},
                      Case{"TurnLeft30", {.rotationDeg = 30}},
                      Case{"TurnRight25Shift", {.rotationDeg = -25, .dx = -30, .dy = 40}},
                      Case{"Stretch", {.elastic = 8}},
                      Case{"CropQuarter", {.cropX = 0.25, .cropY = 0.1}},
                      Case{"HeavyLoss", {.drop = 0.3, .spurious = 0.3}},
                      Case{"All",
                           {.rotationDeg = 20,
                            .dx = 25,
                            .dy = 25,
                            .elastic = 6,
                            .drop = 0.25,
                            .spurious = 0.2,
                            .cropX = 0.2}},
                      Case{"At1000ppi", {.rotationDeg = 10, .resolution = 394}}),
    [](const auto& param) { return param.param.name; });

TEST(CompareTest, SymmetricAndRepeatable) {
  const auto finger = MakeFinger(7, 50);
  const Impression a = MakeTouch(finger, Lossy({}), 1);
  const Impression b = MakeTouch(finger, Lossy({.rotationDeg = 15, .elastic = 5}), 2);
  const Impression c = MakeTouch(MakeFinger(8, 50), Lossy({}), 3);
  // Symmetry is checked for a touch of the same finger and for one of another finger.
  for (const Impression* other : {&b, &c}) {
    const double ab = Compare(Prepared(a), Prepared(*other));
    EXPECT_DOUBLE_EQ(ab, Compare(Prepared(*other), Prepared(a)));
    EXPECT_DOUBLE_EQ(ab, Compare(Prepared(a), Prepared(*other)));  // prepared anew
  }
  EXPECT_GE(Compare(Prepared(a), Prepared(a)), Compare(Prepared(a), Prepared(b)));
}

TEST(CompareTest, NothingToCompareScoresZero) {
  // An impression without minutiae and a default-constructed Prepared are separate ways to have
  // nothing to compare; both must score 0.
  const Prepared empty{Impression{}};
  const Prepared defaulted;
  const Prepared some(MakeTouch(MakeFinger(9, 50), {}, 1));
  EXPECT_EQ(empty.Minutiae(), 0u);
  EXPECT_EQ(Compare(empty, some), 0);
  EXPECT_EQ(Compare(some, defaulted), 0);
  // A lone minutia has no neighbourhood to compare.
  Impression lone;
  lone.resolution = 197;
  lone.minutiae.push_back({100, 100, 10, MinutiaType::kEnding, 50});
  EXPECT_EQ(Compare(Prepared(lone), Prepared(lone)), 0);
  EXPECT_EQ(Compare(some, FingerTemplate{}), 0);
}

TEST(CompareTest, TemplateScoresItsBestImpression) {
  const auto finger = MakeFinger(11, 50);
  // The probe overlaps only the second impression well.
  const Prepared probe(MakeTouch(finger, Lossy({.cropY = 0.5}), 1));
  FingerTemplate enrolled;
  // Shifting up by 250 pixels pushes the upper half out of the 500-pixel image and leaves the
  // lower half. The probe's crop keeps the upper half, so the two share almost nothing.
  enrolled.impressions.push_back(MakeTouch(finger, Lossy({.dy = -250}), 2));
  enrolled.impressions.push_back(MakeTouch(finger, Lossy({.rotationDeg = 10}), 3));
  const double first = Compare(probe, Prepared(enrolled.impressions[0]));
  const double second = Compare(probe, Prepared(enrolled.impressions[1]));
  // Guards the setup: the next check takes the second score as the best, which holds only if this
  // one passes.
  EXPECT_LT(first, second);
  // The best impression decides; a stranger had two tries, which costs 10 * log10(2).
  EXPECT_NEAR(Compare(probe, enrolled), second - 10 * std::log10(2.0), 1e-9);
  // With a single impression there was one try and so no deduction; the template scores exactly
  // what its impression does. With two, the deduction is about 3.01 points.
  FingerTemplate one;
  one.impressions.push_back(enrolled.impressions[1]);
  EXPECT_DOUBLE_EQ(Compare(probe, one), second);
}

TEST(CalibrationTest, ScoreGrowsWithSimilarityAndStartsAtZero) {
  EXPECT_EQ(ScoreFromRaw(0), 0);
  EXPECT_EQ(ScoreFromRaw(-1), 0);
  double last = 0;
  // Equal neighbours are allowed, because a score capped at 100 can no longer rise with the raw
  // value.
  for (double raw = 0.05; raw < 100; raw += 0.05) {
    const double score = ScoreFromRaw(raw);
    ASSERT_GE(score, last) << "at raw " << raw;
    ASSERT_LE(score, 100) << "at raw " << raw;
    last = score;
  }
  // The two conversions must undo each other, or a threshold chosen by false match rate would
  // stand for a different rate.
  EXPECT_NEAR(FmrForScore(ScoreForFmr(1e-3)), 1e-3, 1e-12);
}

}  // namespace
}  // namespace wyn::engine
