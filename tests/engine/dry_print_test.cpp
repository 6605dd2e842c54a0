// Dry prints: thin, faint ridges broken into specks still match the same finger's ordinary touch
// above the 0.1 % threshold, and a stranger's dry touch does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "synthetic_finger.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using service::GreyImage;
using service::SyntheticFinger;

// Ordinary placement, turn and stretch, but the whole finger touching with even pressure: the
// dryness is the fixture's own (Dried), so that it is the same for every finger.
constexpr service::TouchConditions kEven{15, 38, 22, 0, 1, 0};

// A small deterministic hash of a position, 0..255.
std::uint8_t Hash(int x, int y) {
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<std::uint8_t>(h);
}

// The touch as dry skin prints it: ridges thinned (the light valleys grow by a pixel), two fifths
// as dark, and broken by pale specks (dry skin and pores) of two pixels, a third of them.
GreyImage Dried(const GreyImage& in) {
  const int w = static_cast<int>(in.width), h = static_cast<int>(in.height);
  auto at = [&](int x, int y) {
    return in
        .pixels[static_cast<std::size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))];
  };
  GreyImage out = in;
  const std::uint8_t bare = in.pixels[0];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t v = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          v = std::max(v, at(x + dx, y + dy));
      if (Hash(x / 2, y / 2) < 85)
        v = bare;
      const int faint = bare - (bare - v) * 2 / 5;
      out.pixels[static_cast<std::size_t>(y * w + x)] =
          static_cast<std::uint8_t>(std::clamp(faint, 0, 255));
    }
  return out;
}

Extraction MustExtract(const GreyImage& image) {
  auto result = Extract({image.pixels.data(), image.width, image.height, image.ppmm});
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : Extraction{};
}

TEST(DryPrintTest, DryTouchMatchesTheFingersOrdinaryTouchAndNotAStrangers) {
  const double threshold = ScoreForFmr(1e-3);
  for (const char* key : {"dry-finger-1", "dry-finger-2", "dry-finger-3"}) {
    const SyntheticFinger finger(key), stranger(std::string(key) + "-stranger");
    const Extraction ordinary = MustExtract(finger.Impression(0, kEven));
    const GreyImage touch = finger.Impression(1, kEven);
    const Extraction normal = MustExtract(touch);
    const Extraction dry = MustExtract(Dried(touch));
    // The fixture does make the print harder: its ridge flow is less clear than the same touch's.
    EXPECT_LT(dry.quality.clarity, normal.quality.clarity) << key;
    EXPECT_GE(dry.impression.minutiae.size(), 12u) << key;
    const Prepared enrolled(ordinary.impression);
    EXPECT_GE(Compare(Prepared(dry.impression), enrolled), threshold) << key;
    const Extraction other = MustExtract(Dried(stranger.Impression(1, kEven)));
    EXPECT_LT(Compare(Prepared(other.impression), enrolled), threshold) << key;
  }
}

}  // namespace
}  // namespace wyn::engine
