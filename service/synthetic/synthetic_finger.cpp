// Synthetic fingerprints: a master pattern grown per finger, impressions rendered from it.
//
// The master follows the usual synthetic-fingerprint recipe: a directional field from the
// finger's singular points (zero-pole model, or an arch field) with a smooth random perturbation,
// a slowly varying ridge period, and ridges grown by iterating a bank of Gabor filters tuned to
// the local direction and period over a canvas seeded with random impulses on a faint noise
// floor. Where two growing fronts meet out of phase they leave ridge endings and bifurcations, so
// every finger has its own minutiae; scars and creases are carved into the master, so they stay in
// every impression. Impressions are rendered from the master in synthetic_impression.cpp.
//
// All randomness comes from a counter-based generator seeded by the key (and the impression's
// index), never from the standard library's distributions, whose output differs between library
// implementations.
#include "synthetic_finger.h"

#include "synthetic_random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace wyn::service {
namespace {

using synthetic::Derive;
using synthetic::HashKey;
using synthetic::Rng;
using synthetic::SmoothField;
using synthetic::SmoothStep;

constexpr double kPi = std::numbers::pi;
// The master canvas is a whole fingertip, larger than the sensor, so placements can move the
// sensor's window over it.
constexpr int kCanvasWidth = 400;
constexpr int kCanvasHeight = 520;

enum Pattern { kArch, kTentedArch, kLeftLoop, kRightLoop, kWhorl };
constexpr std::array<std::string_view, 5> kPatternNames = {"arch", "tented arch", "left loop",
                                                           "right loop", "whorl"};

struct Point {
  double x, y;
};

// The ridge direction (radians, modulo pi, image axes: x right, y down) over the canvas.
class DirectionField {
 public:
  DirectionField(Rng& rng, int pattern, double cx, double cy)
      : pattern_(pattern), cx_(cx), perturb_(rng, 6, 160, 420) {
    const double coreX = cx + rng.Spread(18);
    const double coreY = cy - 40 + rng.Spread(20);
    switch (pattern) {
      case kArch:
        archStrength_ = rng.Uniform(0.5, 1.2);
        archY_ = coreY + rng.Spread(30);
        break;
      case kTentedArch:
        cores_.push_back({coreX, coreY});
        deltas_.push_back({coreX + rng.Spread(8), coreY + rng.Uniform(45, 75)});
        break;
      case kLeftLoop:
      case kRightLoop: {
        const double side = pattern == kLeftLoop ? 1 : -1;
        cores_.push_back({coreX, coreY});
        deltas_.push_back({coreX + side * rng.Uniform(70, 130), coreY + rng.Uniform(100, 160)});
        break;
      }
      default: {
        const double tilt = rng.Uniform(-0.6, 0.6);
        const double half = rng.Uniform(10, 22);
        cores_.push_back({coreX - half * std::sin(tilt), coreY - half * std::cos(tilt)});
        cores_.push_back({coreX + half * std::sin(tilt), coreY + half * std::cos(tilt)});
        deltas_.push_back({coreX - rng.Uniform(100, 140), coreY + rng.Uniform(110, 160)});
        deltas_.push_back({coreX + rng.Uniform(100, 140), coreY + rng.Uniform(110, 160)});
        break;
      }
    }
    base_ = rng.Spread(0.08);
    perturbAmplitude_ = rng.Uniform(0.1, 0.28);
  }

  double At(double x, double y) const {
    double angle = base_;
    if (pattern_ == kArch) {
      const double across = (x - cx_) / (kCanvasWidth / 2.0);
      const double rise = std::exp(-std::pow((y - archY_) / 170.0, 2));
      angle += std::atan(archStrength_ * across * rise * 1.6);
    } else {
      for (const auto& c : cores_)
        angle += 0.5 * std::atan2(y - c.y, x - c.x);
      for (const auto& d : deltas_)
        angle -= 0.5 * std::atan2(y - d.y, x - d.x);
    }
    return angle + perturbAmplitude_ * perturb_.At(x, y);
  }

 private:
  int pattern_;
  double cx_;
  std::vector<Point> cores_, deltas_;
  double archStrength_ = 0, archY_ = 0, base_ = 0, perturbAmplitude_ = 0;
  SmoothField perturb_;
};

// Even-symmetric Gabor kernels for quantised directions and periods, shared by every finger.
constexpr int kRadius = 7;
constexpr int kSide = 2 * kRadius + 1;
constexpr int kDirections = 36;
constexpr int kPeriods = 10;
constexpr double kMinPeriod = 6.5;
constexpr double kMaxPeriod = 13.0;

struct GaborBank {
  std::vector<float> taps;  // [direction][period][kSide * kSide]
  const float* Kernel(int direction, int period) const {
    return taps.data() + (direction * kPeriods + period) * kSide * kSide;
  }
};

const GaborBank& Bank() {
  static const GaborBank bank = [] {
    GaborBank b;
    b.taps.resize(static_cast<std::size_t>(kDirections) * kPeriods * kSide * kSide);
    for (int d = 0; d < kDirections; ++d) {
      const double theta = kPi * d / kDirections;
      const double nx = -std::sin(theta), ny = std::cos(theta);  // across the ridges
      for (int p = 0; p < kPeriods; ++p) {
        const double period = kMinPeriod + (kMaxPeriod - kMinPeriod) * p / (kPeriods - 1);
        const double sigmaAcross = 0.42 * period, sigmaAlong = 0.42 * period;
        float* k = b.taps.data() + (d * kPeriods + p) * kSide * kSide;
        double mean = 0;
        for (int v = -kRadius; v <= kRadius; ++v) {
          for (int u = -kRadius; u <= kRadius; ++u) {
            const double across = u * nx + v * ny;
            const double along = u * ny - v * nx;
            const double envelope = std::exp(-0.5 * (across * across / (sigmaAcross * sigmaAcross) +
                                                     along * along / (sigmaAlong * sigmaAlong)));
            const double value = envelope * std::cos(2 * kPi * across / period);
            k[(v + kRadius) * kSide + u + kRadius] = static_cast<float>(value);
            mean += value;
          }
        }
        mean /= kSide * kSide;
        // No response to flat areas; unit response to a matching ridge wave.
        double gain = 0;
        for (int v = -kRadius; v <= kRadius; ++v) {
          for (int u = -kRadius; u <= kRadius; ++u) {
            float& t = k[(v + kRadius) * kSide + u + kRadius];
            t = static_cast<float>(t - mean);
            gain += t * std::cos(2 * kPi * (u * nx + v * ny) / period);
          }
        }
        for (int i = 0; i < kSide * kSide; ++i)
          k[i] = static_cast<float>(k[i] / gain);
      }
    }
    return b;
  }();
  return bank;
}

float Sample(const std::vector<float>& canvas, double x, double y) {
  if (x < 0 || y < 0 || x >= kCanvasWidth - 1 || y >= kCanvasHeight - 1)
    return 0;
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  const double fx = x - ix, fy = y - iy;
  const float* row = canvas.data() + iy * kCanvasWidth + ix;
  const double top = row[0] + (row[1] - row[0]) * fx;
  const double bottom = row[kCanvasWidth] + (row[kCanvasWidth + 1] - row[kCanvasWidth]) * fx;
  return static_cast<float>(top + (bottom - top) * fy);
}

// Box mean of a canvas-sized plane over (2r+1)^2 pixels, clipped at the borders.
std::vector<float> BoxMean(const std::vector<float>& in, int r) {
  std::vector<float> tmp(in.size()), out(in.size());
  for (int y = 0; y < kCanvasHeight; ++y) {
    for (int x = 0; x < kCanvasWidth; ++x) {
      double sum = 0;
      const int x0 = std::max(0, x - r), x1 = std::min(kCanvasWidth - 1, x + r);
      for (int k = x0; k <= x1; ++k)
        sum += in[y * kCanvasWidth + k];
      tmp[y * kCanvasWidth + x] = static_cast<float>(sum / (x1 - x0 + 1));
    }
  }
  for (int y = 0; y < kCanvasHeight; ++y) {
    const int y0 = std::max(0, y - r), y1 = std::min(kCanvasHeight - 1, y + r);
    for (int x = 0; x < kCanvasWidth; ++x) {
      double sum = 0;
      for (int k = y0; k <= y1; ++k)
        sum += tmp[k * kCanvasWidth + x];
      out[y * kCanvasWidth + x] = static_cast<float>(sum / (y1 - y0 + 1));
    }
  }
  return out;
}

// Where conflicting directions (near singular points) left the grown ridges faint, restores
// their contrast, so cores and deltas carry ridges like the rest of the finger.
void NormaliseContrast(std::vector<float>& field) {
  std::vector<float> energy(field.size());
  for (std::size_t i = 0; i < field.size(); ++i)
    energy[i] = field[i] * field[i];
  energy = BoxMean(energy, 5);
  for (std::size_t i = 0; i < field.size(); ++i) {
    const float rms = std::sqrt(energy[i]);
    field[i] = std::clamp(field[i] / std::max(rms * 1.1f, 0.08f), -1.0f, 1.0f);
  }
}

}  // namespace

SyntheticFinger::SyntheticFinger(std::string_view key) : seed_(HashKey(key)) {
  Rng rng(Derive(seed_, 1));
  const double roll = rng.Uniform();
  pattern_ = roll < 0.05  ? kArch
             : roll < 0.1 ? kTentedArch
             : roll < 0.4 ? kLeftLoop
             : roll < 0.7 ? kRightLoop
                          : kWhorl;
  centreX_ = kCanvasWidth / 2.0 + rng.Spread(6);
  centreY_ = kCanvasHeight / 2.0 + 10 + rng.Spread(6);
  radiusX_ = rng.Uniform(0.40, 0.47) * kCanvasWidth;
  radiusY_ = rng.Uniform(0.44, 0.49) * kCanvasHeight;

  const DirectionField direction(rng, pattern_, centreX_, centreY_);
  const double basePeriod = rng.Uniform(8.0, 10.5);
  const SmoothField periodVariation(rng, 4, 150, 400);
  const double periodAmplitude = rng.Uniform(0.05, 0.12);

  // Per pixel, the Gabor kernel tuned to the local direction and period.
  const int pixels = kCanvasWidth * kCanvasHeight;
  std::vector<std::uint16_t> kernelOf(pixels);
  std::vector<std::uint8_t> inside(pixels);
  for (int y = 0; y < kCanvasHeight; ++y) {
    for (int x = 0; x < kCanvasWidth; ++x) {
      double theta = std::fmod(direction.At(x, y), kPi);
      if (theta < 0)
        theta += kPi;
      const int d = static_cast<int>(std::lround(theta / kPi * kDirections)) % kDirections;
      const double period = basePeriod * (1 + periodAmplitude * periodVariation.At(x, y));
      const int p =
          std::clamp(static_cast<int>(std::lround((period - kMinPeriod) /
                                                  (kMaxPeriod - kMinPeriod) * (kPeriods - 1))),
                     0, kPeriods - 1);
      kernelOf[y * kCanvasWidth + x] = static_cast<std::uint16_t>(d * kPeriods + p);
      const double ex = (x - centreX_) / (radiusX_ + 12), ey = (y - centreY_) / (radiusY_ + 12);
      inside[y * kCanvasWidth + x] = (ex * ex + ey * ey <= 1 && x >= kRadius && y >= kRadius &&
                                      x < kCanvasWidth - kRadius && y < kCanvasHeight - kRadius)
                                         ? 1
                                         : 0;
    }
  }

  // Growth from random impulses: each pass filters and saturates, spreading ridges outwards.
  // A faint noise floor lets ridges form where no front arrives in time (inside tight loops).
  std::vector<float> field(pixels, 0.0f), next(pixels, 0.0f);
  for (auto& v : field)
    v = static_cast<float>(0.02 * rng.Uniform(-1, 1));
  const int seeds = 40 + rng.Below(30);
  for (int i = 0; i < seeds; ++i) {
    const double a = rng.Uniform(0, 2 * kPi), r = std::sqrt(rng.Uniform()) * 0.9;
    const int x = static_cast<int>(centreX_ + r * radiusX_ * std::cos(a));
    const int y = static_cast<int>(centreY_ + r * radiusY_ * std::sin(a));
    field[y * kCanvasWidth + x] = rng.Uniform() < 0.5 ? -1.0f : 1.0f;
  }
  const GaborBank& bank = Bank();
  auto filter = [&](const std::vector<float>& in, std::vector<float>& out, float gain) {
    for (int y = 0; y < kCanvasHeight; ++y) {
      for (int x = 0; x < kCanvasWidth; ++x) {
        const int at = y * kCanvasWidth + x;
        if (!inside[at]) {
          out[at] = 0;
          continue;
        }
        const float* k = bank.taps.data() + kernelOf[at] * kSide * kSide;
        const float* src = in.data() + (y - kRadius) * kCanvasWidth + (x - kRadius);
        float sum = 0;
        for (int v = 0; v < kSide; ++v, src += kCanvasWidth, k += kSide) {
          for (int u = 0; u < kSide; ++u)
            sum += k[u] * src[u];
        }
        out[at] = std::clamp(sum * gain, -1.0f, 1.0f);
      }
    }
  };
  for (int pass = 0; pass < 16; ++pass) {
    filter(field, next, 6.0f);
    field.swap(next);
  }
  // A last, gentle pass rounds the binary ridges into a smooth profile.
  filter(field, next, 0.9f);
  field.swap(next);
  NormaliseContrast(field);

  // Scars and creases: lines where the skin carries no ridges, the same in every impression.
  // Worn skin (a few fingers, mostly) has many creases and prints dry.
  auto carve = [&](double minLength, double maxLength, double minWidth, double maxWidth) {
    const double a = rng.Uniform(0, kPi);
    const double length = rng.Uniform(minLength, maxLength);
    const double width = rng.Uniform(minWidth, maxWidth);
    const double mx = centreX_ + rng.Spread(70), my = centreY_ + rng.Spread(90);
    const double bend = rng.Spread(0.002);
    const double dx = std::cos(a), dy = std::sin(a);
    for (int y = 0; y < kCanvasHeight; ++y) {
      for (int x = 0; x < kCanvasWidth; ++x) {
        const double along = (x - mx) * dx + (y - my) * dy;
        if (std::abs(along) > length / 2)
          continue;
        const double across = -(x - mx) * dy + (y - my) * dx - bend * along * along;
        const double w = 1 - SmoothStep(width * 0.5, width, std::abs(across));
        if (w > 0) {
          float& v = field[y * kCanvasWidth + x];
          v = static_cast<float>(v * (1 - w) - w);
        }
      }
    }
  };
  if (rng.Uniform() < 0.5) {
    for (int scars = 1 + rng.Below(3); scars > 0; --scars)
      carve(60, 200, 2.0, 5.0);
  }
  const double wear = std::pow(rng.Uniform(), 3);
  for (int creases = static_cast<int>(wear * 14); creases > 0; --creases)
    carve(30, 150, 1.0, 2.5);
  dryness_ = 0.5 * wear;
  ridges_ = std::move(field);
}

std::string_view SyntheticFinger::PatternClass() const noexcept {
  return kPatternNames[static_cast<std::size_t>(pattern_)];
}

float SyntheticFinger::RidgeAt(double x, double y) const {
  return Sample(ridges_, x, y);
}

}  // namespace wyn::service
