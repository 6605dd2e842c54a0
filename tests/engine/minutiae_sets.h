// Synthetic minutiae sets for the matcher's tests: a finger is a random set of minutiae whose
// directions follow a smooth ridge flow (so that different fingers look alike locally, as real
// ones do); a touch of it moves, turns, stretches, crops, loses and gains minutiae.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "wyn/engine/engine.h"

namespace wyn::engine::testing {

struct Point {
  double x, y, theta;  // image pixels at 500 ppi, y down; theta counter-clockwise, radians
};

struct Finger {
  std::vector<Point> minutiae;  // in a 400 x 500 area
};

// A finger of `count` minutiae at least 12 pixels apart.
inline Finger MakeFinger(std::uint32_t seed, int count = 50) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const double pi = std::numbers::pi;
  // Ridge flow: a loop around a core, with a random slant.
  const double cx = 150 + 100 * u(rng), cy = 180 + 100 * u(rng), slant = (u(rng) - 0.5) * 0.8;
  Finger f;
  int tries = 0;
  while (static_cast<int>(f.minutiae.size()) < count && ++tries < 100000) {
    // Denser near the centre, as a touch's area is.
    const double x = 40 + 320 * u(rng), y = 40 + 420 * u(rng);
    bool crowded = false;
    for (const Point& p : f.minutiae)
      crowded |= std::hypot(p.x - x, p.y - y) < 12;
    if (crowded)
      continue;
    const double flow = 0.5 * std::atan2(y - cy, x - cx) + slant + 0.3 * std::sin(x / 90.0);
    const double theta = flow + (u(rng) < 0.5 ? 0 : pi) + (u(rng) - 0.5) * 0.2;
    f.minutiae.push_back({x, y, theta});
  }
  return f;
}

struct Touch {
  double rotationDeg = 0;
  double dx = 0, dy = 0;           // shift, pixels
  double elastic = 0;              // amplitude of a smooth stretch, pixels
  double drop = 0;                 // share of minutiae lost
  double spurious = 0;             // share of false minutiae added
  double cropX = 0, cropY = 0;     // share of the width / height cut away (from the right, bottom)
  double jitter = 2;               // pixels and (times 3) degrees of noise
  std::uint16_t resolution = 197;  // pixels per centimetre of the output
};

// One touch of `finger` as the impression an extractor would give for a 400 x 500 image.
inline Impression MakeTouch(const Finger& finger, const Touch& t, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> noise(0, 1);
  const double pi = std::numbers::pi;
  const double r = t.rotationDeg * pi / 180, cr = std::cos(r), sr = std::sin(r);
  const double cx = 200, cy = 250;
  const double ph1 = 2 * pi * u(rng), ph2 = 2 * pi * u(rng);
  const double scale = t.resolution / (500 / 2.54);
  const double width = 400 * (1 - t.cropX), height = 500 * (1 - t.cropY);
  Impression imp;
  imp.width = static_cast<std::uint16_t>(std::lround(width * scale));
  imp.height = static_cast<std::uint16_t>(std::lround(height * scale));
  imp.resolution = t.resolution;
  imp.quality = 60;
  auto emit = [&](double x, double y, double theta) {
    if (x < 0 || y < 0 || x >= width || y >= height)
      return;
    double a = std::fmod(theta / (2 * pi) * 256, 256);
    if (a < 0)
      a += 256;
    Minutia m;
    m.x = static_cast<std::uint16_t>(std::min(x * scale, imp.width - 1.0));
    m.y = static_cast<std::uint16_t>(std::min(y * scale, imp.height - 1.0));
    m.angle = static_cast<std::uint8_t>(static_cast<int>(std::lround(a)) & 255);
    m.type = u(rng) < 0.5 ? MinutiaType::kEnding : MinutiaType::kBifurcation;
    m.quality = 50;
    imp.minutiae.push_back(m);
  };
  for (const Point& p : finger.minutiae) {
    if (u(rng) < t.drop)
      continue;
    // Stretch, then turn about the centre (counter-clockwise as seen, y down), then shift.
    double x = p.x + t.elastic * std::sin(p.y / 110 + ph1);
    double y = p.y + t.elastic * std::sin(p.x / 95 + ph2);
    const double ex = x - cx, ey = y - cy;
    x = cx + ex * cr + ey * sr + t.dx + t.jitter * noise(rng);
    y = cy - ex * sr + ey * cr + t.dy + t.jitter * noise(rng);
    emit(x, y, p.theta + r + t.jitter * 3 * pi / 180 * noise(rng));
  }
  const int extra = static_cast<int>(std::lround(t.spurious * finger.minutiae.size()));
  for (int i = 0; i < extra; ++i)
    emit(20 + (width - 40) * u(rng), 20 + (height - 40) * u(rng), 2 * pi * u(rng));
  return imp;
}

// A good-quality extraction of one impression, for the enrollment builder.
inline Extraction GoodSample(Impression impression) {
  Extraction e;
  e.impression = std::move(impression);
  e.quality.verdict = Verdict::kGood;
  e.quality.score = 70;
  e.quality.reliableMinutiae = static_cast<std::uint32_t>(e.impression.minutiae.size());
  return e;
}

}  // namespace wyn::engine::testing
