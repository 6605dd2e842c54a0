// The synthetic finger generator on its own: determinism, distinct fingers, what the touch
// conditions change, and bad touches.
#include "synthetic_finger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace wyn::service {
namespace {

constexpr TouchConditions kClean{0, 0, 0, 0, 0, 0};

// Share of pixels dark enough to be ink.
double Coverage(const GreyImage& image) {
  const auto dark = std::count_if(image.pixels.begin(), image.pixels.end(),
                                  [](std::uint8_t p) { return p < 128; });
  return static_cast<double>(dark) / static_cast<double>(image.pixels.size());
}

// Mean absolute difference of horizontal neighbours 4 pixels apart (half a ridge period), on
// 3x3 means so that pixel noise hardly counts: high where ridges are sharp.
double RidgeDetail(const GreyImage& image) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  auto mean = [&](int x, int y) {
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx)
        sum += image.pixels[(y + dy) * w + x + dx];
    }
    return sum / 9.0;
  };
  double sum = 0;
  for (int y = 1; y + 1 < h; ++y) {
    for (int x = 1; x + 5 < w; ++x)
      sum += std::abs(mean(x, y) - mean(x + 4, y));
  }
  return sum / ((h - 2) * (w - 6));
}

double Correlation(const GreyImage& a, const GreyImage& b) {
  const double n = static_cast<double>(a.pixels.size());
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    ma += a.pixels[i], mb += b.pixels[i];
  ma /= n, mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double da = a.pixels[i] - ma, db = b.pixels[i] - mb;
    ab += da * db, aa += da * da, bb += db * db;
  }
  return ab / std::sqrt(aa * bb);
}

TEST(SyntheticFingerTest, SameKeyAndIndexGiveTheSameImageOfTheSensorsSize) {
  const SyntheticFinger first("right index of alice"), second("right index of alice");
  const GreyImage a = first.Impression(3), b = second.Impression(3);
  EXPECT_EQ(a.width, kSyntheticWidth);
  EXPECT_EQ(a.height, kSyntheticHeight);
  EXPECT_EQ(a.pixels.size(), std::size_t{kSyntheticWidth} * kSyntheticHeight);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(first.BadTouchImage(1, BadTouch::kSmudged).pixels,
            second.BadTouchImage(1, BadTouch::kSmudged).pixels);
  EXPECT_EQ(first.PatternClass(), second.PatternClass());
  EXPECT_NE(a.pixels, first.Impression(4).pixels);
}

TEST(SyntheticFingerTest, DistinctKeysGiveUnrelatedRidgesAndOneKeyAlwaysTheSame) {
  // Clean, centred touches differ only by the finger, so their correlation measures how
  // alike two fingers' ridges are.
  const SyntheticFinger alice("alice"), bob("bob");
  EXPECT_GT(Correlation(alice.Impression(0, kClean), alice.Impression(7, kClean)), 0.8);
  EXPECT_LT(std::abs(Correlation(alice.Impression(0, kClean), bob.Impression(0, kClean))), 0.2);
}

TEST(SyntheticFingerTest, TouchConditionsVaryPressureAndContact) {
  const SyntheticFinger finger("carol");
  double lowest = 1, highest = 0, lowestClean = 1, highestClean = 0;
  for (std::uint32_t i = 0; i < 12; ++i) {
    const double ordinary = Coverage(finger.Impression(i));
    lowest = std::min(lowest, ordinary), highest = std::max(highest, ordinary);
    TouchConditions steady;
    steady.pressure = 0;
    steady.partialContact = 0;
    const double clean = Coverage(finger.Impression(i, steady));
    lowestClean = std::min(lowestClean, clean), highestClean = std::max(highestClean, clean);
  }
  // Dry, wet and partial touches leave very different amounts of ink; steady ones do not.
  EXPECT_GT(highest - lowest, 0.15);
  EXPECT_LT(highestClean - lowestClean, highest - lowest);
}

TEST(SyntheticFingerTest, BadTouchesCarryLittleRidgeDetail) {
  const SyntheticFinger finger("dave");
  const double good = RidgeDetail(finger.Impression(0, kClean));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_LT(RidgeDetail(finger.BadTouchImage(i, BadTouch::kSmudged)), good * 0.25) << i;
    const GreyImage shortTouch = finger.BadTouchImage(i, BadTouch::kTooShort);
    int inkedRows = 0;
    for (std::uint32_t y = 0; y < shortTouch.height; ++y) {
      const auto* row = shortTouch.pixels.data() + y * shortTouch.width;
      if (std::count_if(row, row + shortTouch.width, [](std::uint8_t p) { return p < 100; }) > 10) {
        ++inkedRows;
      }
    }
    EXPECT_GT(inkedRows, 5) << i;
    EXPECT_LT(inkedRows, 60) << i;
  }
}

}  // namespace
}  // namespace wyn::service
