// The synthetic finger generator on its own: determinism, distinct fingers, what the touch
// conditions change, and bad touches.
#include "synthetic_finger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace wyn::service {
namespace {

constexpr TouchConditions kClean{0, 0, 0, 0, 0, 0};

// Share of pixels dark enough to be ink: more than half the weakest contrast of a touch below
// the sensor's background (its brightest pixels), whatever the touch's own contrast.
double Coverage(const GreyImage& image) {
  std::vector<std::uint8_t> sorted = image.pixels;
  const auto brightest = sorted.begin() + static_cast<long>(sorted.size() * 99 / 100);
  std::nth_element(sorted.begin(), brightest, sorted.end());
  const int background = *brightest;
  const auto dark = std::count_if(image.pixels.begin(), image.pixels.end(),
                                  [&](std::uint8_t p) { return p < background - 55; });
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
  // The placement is held, so only pressure and contact change how much ink a touch leaves.
  const SyntheticFinger finger("carol");
  double lowest = 1, highest = 0, lowestClean = 1, highestClean = 0;
  for (std::uint32_t i = 0; i < 12; ++i) {
    TouchConditions ordinary;
    ordinary.rotationDegrees = 0;
    ordinary.shiftPixels = 0;
    const double inked = Coverage(finger.Impression(i, ordinary));
    lowest = std::min(lowest, inked), highest = std::max(highest, inked);
    TouchConditions steady = ordinary;
    steady.pressure = 0;
    steady.partialContact = 0;
    const double clean = Coverage(finger.Impression(i, steady));
    lowestClean = std::min(lowestClean, clean), highestClean = std::max(highestClean, clean);
  }
  // Dry, wet and partial touches leave very different amounts of ink; steady ones do not.
  EXPECT_GT(highest - lowest, 0.15);
  EXPECT_LT(highestClean - lowestClean, highest - lowest);
}

// Share of 16x16 blocks of the sensor that carry ink, and whether the block at its middle does.
struct Contact {
  double share = 0;
  bool middle = false;
};

Contact ContactOf(const GreyImage& image) {
  Contact contact;
  int blocks = 0, inked = 0;
  for (std::uint32_t by = 0; by + 16 <= image.height; by += 16) {
    for (std::uint32_t bx = 0; bx + 16 <= image.width; bx += 16) {
      int dark = 0;
      for (std::uint32_t y = by; y < by + 16; ++y) {
        for (std::uint32_t x = bx; x < bx + 16; ++x)
          dark += image.pixels[y * image.width + x] < 150 ? 1 : 0;
      }
      ++blocks;
      const bool ink = dark > 25;
      inked += ink ? 1 : 0;
      if (by <= image.height / 2 && image.height / 2 < by + 16 && bx <= image.width / 2 &&
          image.width / 2 < bx + 16) {
        contact.middle = ink;
      }
    }
  }
  contact.share = static_cast<double>(inked) / blocks;
  return contact;
}

TEST(SyntheticFingerTest, TouchesLandOffCentreButAlwaysCoverTheSensorsMiddle) {
  // Ordinary touches of several fingers: some leave much of the sensor untouched (placed off
  // centre, lightly pressed or partly lifted), some cover most of it; none misses its middle.
  int partial = 0, full = 0, touches = 0;
  for (const char* key : {"erin", "frank", "grace", "heidi"}) {
    const SyntheticFinger finger(key);
    for (std::uint32_t i = 0; i < 8; ++i, ++touches) {
      const Contact contact = ContactOf(finger.Impression(i));
      EXPECT_TRUE(contact.middle) << key << " touch " << i;
      partial += contact.share < 0.4 ? 1 : 0;
      full += contact.share > 0.6 ? 1 : 0;
    }
  }
  EXPECT_GE(partial, touches / 8);
  EXPECT_GE(full, touches / 8);
  EXPECT_LE(partial + full, touches - touches / 8);
}

// Correlation of two images inside a rectangle.
double WindowCorrelation(const GreyImage& a, const GreyImage& b, int x0, int y0, int x1, int y1) {
  double ma = 0, mb = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x)
      ma += a.pixels[y * a.width + x], mb += b.pixels[y * b.width + x], ++n;
  }
  ma /= n, mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const double da = a.pixels[y * a.width + x] - ma, db = b.pixels[y * b.width + x] - mb;
      ab += da * db, aa += da * da, bb += db * db;
    }
  }
  return ab / std::sqrt(aa * bb);
}

TEST(SyntheticFingerTest, SkinDistortionGrowsAwayFromTheContactCentre) {
  // Distortion alone: the skin near where the finger touched first stays where the master has
  // it; towards the sensor's edges it has slipped and stretched, so ridges no longer line up.
  TouchConditions distorted = kClean;
  distorted.distortionPixels = TouchConditions{}.distortionPixels;
  const int w = static_cast<int>(kSyntheticWidth), h = static_cast<int>(kSyntheticHeight);
  double middle = 0, edge = 0;
  int n = 0;
  for (const char* key : {"ivan", "judy"}) {
    const SyntheticFinger finger(key);
    const GreyImage master = finger.Impression(0, kClean);
    for (std::uint32_t i = 0; i < 6; ++i, ++n) {
      const GreyImage touch = finger.Impression(i, distorted);
      middle += WindowCorrelation(master, touch, w / 2 - 24, h / 2 - 24, w / 2 + 24, h / 2 + 24);
      edge += WindowCorrelation(master, touch, 8, 8, 56, 56);
    }
  }
  middle /= n, edge /= n;
  EXPECT_GT(middle, 0.5);
  EXPECT_LT(edge, 0.3);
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
