// Synthetic fingerprints: a master pattern grown per finger, impressions rendered from it.
//
// The master follows the usual synthetic-fingerprint recipe: a directional field from the
// finger's singular points (zero-pole model, or an arch field) with a smooth random perturbation,
// a slowly varying ridge period, and ridges grown by iterating a bank of Gabor filters tuned to
// the local direction and period over a canvas seeded with random impulses on a faint noise
// floor. Where two growing fronts meet out of phase they leave ridge endings and bifurcations, so
// every finger has its own minutiae; scars and creases are carved into the master, so they stay. An
// impression maps each sensor pixel back onto the master through a rigid placement and an elastic
// skin model (no slip in the contact core, growing displacement outside it), then inks the ridge
// value with a pressure-dependent threshold and adds sensor noise.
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
using synthetic::GridNoise;
using synthetic::HashKey;
using synthetic::Rng;
using synthetic::SmoothField;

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

double SmoothStep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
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

// How one touch lands on the sensor; drawn from the finger's seed and the touch's index.
struct SyntheticFinger::Placement {
  // Sensor pixel (sx, sy) -> canvas: rotate by `angle` about the sensor centre, then shift.
  double angle = 0, shiftX = 0, shiftY = 0;
  // Elastic skin: within `coreRadius` of the contact centre the skin does not slip; beyond
  // `coreRadius + transition` it is displaced by a small rotation and translation.
  double contactX = 0, contactY = 0, coreRadius = 1e9, transition = 1;
  double slipAngle = 0, slipX = 0, slipY = 0;
  // Contact region (canvas ellipse) and a straight cut for partial contact.
  double contactRadiusX = 1e9, contactRadiusY = 1e9;
  double cutNormalX = 0, cutNormalY = 0, cutOffset = 1e9;
  // Inking: ridge values above `threshold` print, with local variation; `blur` for wet fingers.
  double threshold = 0, thresholdVariation = 0, contrast = 200, background = 235;
  double noiseSigma = 0;
  // Skin texture at the scale of a ridge: breaks dry ridges into fragments and dots.
  double texture = 0;
  bool blurred = false;
  bool wet = false;
  // Band of the sensor touched at all (too-short touches), in sensor rows.
  double bandTop = -1e9, bandBottom = 1e9;
  bool smudge = false;
  int spurious = 0;
  std::uint64_t noiseSeed = 0;
};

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
  if (rng.Uniform() < 0.3) {
    for (int scars = 1 + rng.Below(2); scars > 0; --scars)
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

GreyImage SyntheticFinger::Impression(std::uint32_t index,
                                      const TouchConditions& conditions) const {
  Rng rng(Derive(seed_, 2, index));
  Placement p;
  p.angle = rng.Spread(conditions.rotationDegrees) * kPi / 180;
  p.shiftX = rng.Spread(conditions.shiftPixels);
  p.shiftY = rng.Spread(conditions.shiftPixels);

  p.contactX = centreX_ + p.shiftX + rng.Spread(25);
  p.contactY = centreY_ + p.shiftY + rng.Spread(35);
  p.coreRadius = rng.Uniform(30, 70);
  p.transition = rng.Uniform(60, 120);
  const double slip = conditions.distortionPixels;
  p.slipX = rng.Spread(slip * 0.45, 2.2);
  p.slipY = rng.Spread(slip * 0.45, 2.2);
  p.slipAngle = rng.Spread(slip * 0.004, 2.2);

  // The finger's own outline, pressed a little smaller or larger.
  const double press = rng.Uniform(0.85, 1.0);
  p.contactRadiusX = radiusX_ * press;
  p.contactRadiusY = radiusY_ * press;
  if (rng.Uniform() < conditions.partialContact) {
    const double a = rng.Uniform(0, 2 * kPi);
    p.cutNormalX = std::cos(a);
    p.cutNormalY = std::sin(a);
    p.cutOffset = rng.Uniform(0, 90);  // from the sensor's centre, in canvas pixels
  }

  // > 0 dry, < 0 wet
  const double dryWet =
      std::clamp(conditions.pressure * (rng.Uniform(-1, 1) + dryness_), -1.0, 1.0);
  p.threshold = 0.55 * dryWet;
  p.thresholdVariation = 0.15 + 0.35 * std::max(0.0, dryWet);
  p.wet = dryWet < -0.4;
  p.contrast = rng.Uniform(110, 220);
  p.texture = conditions.pressure * (0.08 + 0.45 * std::max(0.0, dryWet));
  p.blurred = rng.Uniform() < 0.3 * conditions.noise;
  p.background = rng.Uniform(220, 245);
  p.noiseSigma = conditions.noise * rng.Uniform(6, 20);
  p.spurious = static_cast<int>(conditions.noise * (6 + rng.Below(20)));
  p.noiseSeed = rng.Next();
  return Render(p);
}

GreyImage SyntheticFinger::BadTouchImage(std::uint32_t index, BadTouch kind) const {
  Rng rng(Derive(seed_, 3, index));
  Placement p;
  p.angle = rng.Spread(8) * kPi / 180;
  p.shiftX = rng.Spread(15);
  p.shiftY = rng.Spread(15);
  p.contactRadiusX = radiusX_;
  p.contactRadiusY = radiusY_;
  p.contrast = rng.Uniform(150, 210);
  p.background = rng.Uniform(220, 245);
  p.noiseSigma = rng.Uniform(5, 10);
  p.noiseSeed = rng.Next();
  if (kind == BadTouch::kSmudged) {
    p.smudge = true;
    p.contrast *= 0.3;
    p.noiseSigma *= 0.3;
  } else {
    const double height = rng.Uniform(22, 45);
    p.bandTop = rng.Uniform(0, kSyntheticHeight - height);
    p.bandBottom = p.bandTop + height;
  }
  return Render(p);
}

GreyImage SyntheticFinger::Render(const Placement& p) const {
  const int width = static_cast<int>(kSyntheticWidth), height = static_cast<int>(kSyntheticHeight);
  Rng rng(p.noiseSeed);
  const SmoothField inkVariation(rng, 8, 25, 90);
  const SmoothField contrastVariation(rng, 5, 80, 260);
  const GridNoise texture(rng, width, height, 4);

  // Spurious breaks (ink missing on a ridge) and bridges (ink between ridges), in sensor pixels.
  struct Spot {
    double x, y, radius;
    bool bridge;
  };
  std::vector<Spot> spots;
  for (int i = 0; i < p.spurious; ++i) {
    spots.push_back({rng.Uniform(20, width - 20), rng.Uniform(20, height - 20),
                     rng.Uniform(2.0, 4.0), rng.Uniform() < 0.5});
  }

  const double cosA = std::cos(p.angle), sinA = std::sin(p.angle);
  const double cosS = std::cos(p.slipAngle), sinS = std::sin(p.slipAngle);
  std::vector<float> ink(static_cast<std::size_t>(width) * height), touched(ink.size());
  for (int sy = 0; sy < height; ++sy) {
    for (int sx = 0; sx < width; ++sx) {
      // Rigid placement of the sensor window on the finger.
      const double rx = sx - width / 2.0, ry = sy - height / 2.0;
      double x = centreX_ + p.shiftX + rx * cosA - ry * sinA;
      double y = centreY_ + p.shiftY + rx * sinA + ry * cosA;
      // Skin distortion grows from nothing in the contact core to a full slip outside it.
      const double dx = x - p.contactX, dy = y - p.contactY;
      const double brake =
          SmoothStep(p.coreRadius, p.coreRadius + p.transition, std::hypot(dx, dy));
      if (brake > 0) {
        const double sx2 = p.contactX + dx * cosS - dy * sinS + p.slipX;
        const double sy2 = p.contactY + dx * sinS + dy * cosS + p.slipY;
        x += brake * (sx2 - x);
        y += brake * (sy2 - y);
      }
      // Contact: inside the pressed outline and on the touching side of a partial cut.
      const double ex = (x - centreX_) / p.contactRadiusX, ey = (y - centreY_) / p.contactRadiusY;
      double contact = 1 - SmoothStep(0.92, 1.0, std::sqrt(ex * ex + ey * ey));
      const double cut =
          (x - centreX_ - p.shiftX) * p.cutNormalX + (y - centreY_ - p.shiftY) * p.cutNormalY;
      contact *= 1 - SmoothStep(p.cutOffset - 10, p.cutOffset + 10, cut);
      contact *= SmoothStep(p.bandTop - 6, p.bandTop + 6, sy) *
                 (1 - SmoothStep(p.bandBottom - 6, p.bandBottom + 6, sy));
      double value = RidgeAt(x, y);
      for (const auto& s : spots) {
        const double d = std::hypot(sx - s.x, sy - s.y);
        if (d < s.radius)
          value = s.bridge ? std::max(value, 0.8) : std::min(value, -0.8);
      }
      const double t = p.threshold + p.thresholdVariation * inkVariation.At(sx, sy) +
                       p.texture * texture.At(sx, sy);
      const double printed = SmoothStep(t - 0.25, t + 0.25, value);
      ink[sy * width + sx] = static_cast<float>(printed * contact);
      touched[sy * width + sx] = static_cast<float>(contact);
    }
  }

  // Wet fingers spread ink into the valleys; smudges smear it along one direction.
  auto blur = [&](int rx, int ry) {
    std::vector<float> tmp(ink.size());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double sum = 0;
        int n = 0;
        for (int k = -rx; k <= rx; ++k) {
          const int xx = x + k;
          if (xx >= 0 && xx < width)
            sum += ink[y * width + xx], ++n;
        }
        tmp[y * width + x] = static_cast<float>(sum / n);
      }
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double sum = 0;
        int n = 0;
        for (int k = -ry; k <= ry; ++k) {
          const int yy = y + k;
          if (yy >= 0 && yy < height)
            sum += tmp[yy * width + x], ++n;
        }
        ink[y * width + x] = static_cast<float>(sum / n);
      }
    }
  };
  if (p.smudge) {
    blur(3, 9);
    blur(2, 6);
  } else if (p.wet || p.blurred) {
    blur(1, 1);
  }

  GreyImage image;
  image.width = kSyntheticWidth;
  image.height = kSyntheticHeight;
  image.pixels.resize(ink.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double contrast = p.contrast * (1 + 0.15 * contrastVariation.At(x, y));
      // The sensor's own noise is faint; most of it comes from the skin and its contact.
      const double noise = p.noiseSigma * (0.2 + 0.8 * touched[y * width + x]);
      const double grey = p.background - contrast * ink[y * width + x] + noise * rng.Normal();
      image.pixels[y * width + x] = static_cast<std::uint8_t>(std::clamp(grey, 0.0, 255.0));
    }
  }
  return image;
}

}  // namespace wyn::service
