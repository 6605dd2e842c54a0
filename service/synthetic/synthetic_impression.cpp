// Impressions of a synthetic finger: how one touch of the master print lands on the sensor.
//
// Each sensor pixel is mapped back onto the finger's master canvas: a rigid placement (rotation
// about the sensor's centre, then a shift), then an elastic skin model around the point where the
// finger first touched. In the contact core the skin does not slip; outside it the displacement
// grows smoothly into a small rotation and translation, a stretch along one axis, and a
// non-linear wobble of its own. The finger touches only inside an ellipse of its own size, place
// and tilt, sometimes cut by a straight edge where it was lifted, and the sensor's window may show
// it only in part. Pressure is highest near the contact centre and falls towards the contact's
// edge, so a touch prints wetter (thick, merged ridges) in its middle and drier (thin, broken
// ridges) at its rim, on top of a dry or wet skin for the whole touch. Spurious breaks and bridges
// between ridges, blobs of sweat or dirt, skin texture and sensor noise follow.
//
// The smooth parts of the mapping are evaluated on a coarse grid and interpolated, which keeps an
// impression at a few tens of milliseconds.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "synthetic_finger.h"
#include "synthetic_random.h"

namespace wyn::service {
namespace {

using synthetic::Derive;
using synthetic::GridNoise;
using synthetic::Rng;
using synthetic::SmoothField;
using synthetic::SmoothStep;

constexpr double kPi = std::numbers::pi;
constexpr int kGridStep = 4;  // sensor pixels between the nodes of the coarse grid

// Values on the coarse grid over the sensor, bilinearly interpolated per pixel.
class CoarseGrid {
 public:
  CoarseGrid(int width, int height)
      : columns_(width / kGridStep + 2),
        rows_(height / kGridStep + 2),
        values_(static_cast<std::size_t>(columns_) * rows_) {}
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  float& Node(int gx, int gy) { return values_[static_cast<std::size_t>(gy) * columns_ + gx]; }
  double At(int x, int y) const {
    const int gx = x / kGridStep, gy = y / kGridStep;
    const double fx = static_cast<double>(x % kGridStep) / kGridStep;
    const double fy = static_cast<double>(y % kGridStep) / kGridStep;
    const float* row = values_.data() + static_cast<std::size_t>(gy) * columns_ + gx;
    const double top = row[0] + (row[1] - row[0]) * fx;
    const double bottom = row[columns_] + (row[columns_ + 1] - row[columns_]) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  int columns_, rows_;
  std::vector<float> values_;
};

}  // namespace

// How one touch lands on the sensor; drawn from the finger's seed and the touch's index. The
// defaults leave the finger's master print undistorted and fully in contact.
struct SyntheticFinger::Placement {
  // Sensor pixel (sx, sy) -> canvas: rotate by `angle` about the sensor centre, then shift.
  double angle = 0, shiftX = 0, shiftY = 0;
  // Elastic skin: within `coreRadius` of the contact centre the skin does not slip; beyond
  // `coreRadius + transition` it is rotated by `slipAngle`, moved by (slipX, slipY) and stretched
  // by `stretch` along `stretchAxis`. `wobble` is the amplitude (canvas pixels) of a smooth
  // random displacement that grows with the distance from the contact centre.
  double contactX = 0, contactY = 0, coreRadius = 1e9, transition = 1;
  double slipAngle = 0, slipX = 0, slipY = 0;
  double stretch = 0, stretchAxis = 0;
  double wobble = 0;
  // Contact region: an ellipse on the canvas, and a straight cut where the finger was lifted.
  double ellipseX = 0, ellipseY = 0, ellipseA = 1e9, ellipseB = 1e9, ellipseTilt = 0;
  double cutNormalX = 0, cutNormalY = 0, cutOffset = 1e9;
  // Inking: ridge values above the local threshold print. The threshold is `threshold`, raised by
  // `rimDryness` towards the contact's rim (less pressure), varied smoothly by
  // `thresholdVariation` and at ridge scale by `texture` (skin that breaks dry ridges).
  double threshold = 0, rimDryness = 0, thresholdVariation = 0, texture = 0;
  double contrast = 200, background = 235, noiseSigma = 0;
  bool blurred = false;
  bool wet = false;
  // Band of the sensor touched at all (too-short touches), in sensor rows.
  double bandTop = -1e9, bandBottom = 1e9;
  bool smudge = false;
  int spurious = 0;  // breaks and bridges a few pixels across
  int blobs = 0;     // larger spots of sweat (dark) or dirt and dry skin (light)
  std::uint64_t noiseSeed = 0;
};

GreyImage SyntheticFinger::Impression(std::uint32_t index,
                                      const TouchConditions& conditions) const {
  Rng rng(Derive(seed_, 2, index));
  Placement p;
  // About one touch in four is careless (as some of the impressions of public test databases were
  // asked to be): larger rotation and displacement.
  const double careless = rng.Uniform() < 0.25 ? 1.5 : 1.0;
  p.angle = rng.Spread(conditions.rotationDegrees * careless) * kPi / 180;
  p.angle = std::clamp(p.angle, -35 * kPi / 180, 35 * kPi / 180);
  p.shiftX = rng.Spread(conditions.shiftPixels * careless);
  p.shiftY = rng.Spread(conditions.shiftPixels * careless);

  // The contact ellipse: the fingertip's outline, pressed lighter or harder, placed where the
  // finger was pressed, tilted with it.
  const double light = conditions.pressure * std::pow(rng.Uniform(), 0.7);
  p.ellipseA = radiusX_ * (1.0 - 0.35 * light) * rng.Uniform(0.9, 1.0);
  p.ellipseB = radiusY_ * (1.0 - 0.38 * light) * rng.Uniform(0.9, 1.0);
  p.ellipseX = centreX_ + conditions.pressure * rng.Spread(0.12 * radiusX_);
  p.ellipseY = centreY_ + conditions.pressure * rng.Spread(0.12 * radiusY_);
  p.ellipseTilt = conditions.pressure * rng.Spread(0.15);
  // Off-centre, but the sensor's middle stays well inside the contact: a reader does not take a
  // touch that only grazes its edge.
  const double offX = (p.shiftX + centreX_ - p.ellipseX) / p.ellipseA;
  const double offY = (p.shiftY + centreY_ - p.ellipseY) / p.ellipseB;
  const double off = std::hypot(offX, offY);
  if (off > 0.6) {
    p.shiftX = p.ellipseX - centreX_ + offX * 0.6 / off * p.ellipseA;
    p.shiftY = p.ellipseY - centreY_ + offY * 0.6 / off * p.ellipseB;
  }
  // The contact starts near the middle of what the sensor sees.
  p.contactX = centreX_ + p.shiftX + rng.Spread(25);
  p.contactY = centreY_ + p.shiftY + rng.Spread(35);
  p.coreRadius = rng.Uniform(25, 60);
  p.transition = rng.Uniform(60, 120);
  const double slip = conditions.distortionPixels;
  p.slipX = rng.Spread(slip * 0.6, 2.2);
  p.slipY = rng.Spread(slip * 0.6, 2.2);
  p.slipAngle = rng.Spread(slip * 0.004, 2.2);
  p.stretch = rng.Spread(slip * 0.0025, 2.2);
  p.stretchAxis = rng.Uniform(0, kPi);
  p.wobble = slip * rng.Uniform(0.15, 0.4);

  if (rng.Uniform() < conditions.partialContact) {
    const double a = rng.Uniform(0, 2 * kPi);
    p.cutNormalX = std::cos(a);
    p.cutNormalY = std::sin(a);
    p.cutOffset = rng.Uniform(0, 90);  // from the sensor's centre, in canvas pixels
  }

  // > 0 dry, < 0 wet, for the whole touch; the rim is drier still.
  const double dryWet =
      std::clamp(conditions.pressure * (rng.Uniform(-1, 1) + dryness_), -1.0, 1.0);
  p.threshold = 0.55 * dryWet;
  p.rimDryness = conditions.pressure * rng.Uniform(0.1, 0.5);
  p.thresholdVariation = conditions.pressure * (0.15 + 0.35 * std::max(0.0, dryWet));
  p.wet = dryWet < -0.4;
  p.contrast = rng.Uniform(110, 220);
  p.texture = conditions.pressure * (0.08 + 0.45 * std::max(0.0, dryWet));
  p.blurred = rng.Uniform() < 0.3 * conditions.noise;
  p.background = rng.Uniform(220, 245);
  p.noiseSigma = conditions.noise * rng.Uniform(6, 20);
  p.spurious = static_cast<int>(conditions.noise * (6 + rng.Below(20)));
  p.blobs = static_cast<int>(conditions.noise * rng.Below(6));
  p.noiseSeed = rng.Next();
  return Render(p);
}

GreyImage SyntheticFinger::BadTouchImage(std::uint32_t index, BadTouch kind) const {
  Rng rng(Derive(seed_, 3, index));
  Placement p;
  p.angle = rng.Spread(8) * kPi / 180;
  p.shiftX = rng.Spread(15);
  p.shiftY = rng.Spread(15);
  p.ellipseX = centreX_;
  p.ellipseY = centreY_;
  p.ellipseA = radiusX_;
  p.ellipseB = radiusY_;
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
  const SmoothField wobbleX(rng, 4, 200, 450), wobbleY(rng, 4, 200, 450);
  const GridNoise texture(rng, width, height, 4);

  // The smooth parts, per node of the coarse grid: where the pixel lies on the canvas, how much
  // it touches, the inking threshold there and the contrast.
  CoarseGrid canvasX(width, height), canvasY(width, height), contact(width, height),
      threshold(width, height), contrast(width, height);
  const double cosA = std::cos(p.angle), sinA = std::sin(p.angle);
  const double cosS = std::cos(p.slipAngle), sinS = std::sin(p.slipAngle);
  const double axisX = std::cos(p.stretchAxis), axisY = std::sin(p.stretchAxis);
  const double cosT = std::cos(p.ellipseTilt), sinT = std::sin(p.ellipseTilt);
  for (int gy = 0; gy < canvasX.Rows(); ++gy) {
    for (int gx = 0; gx < canvasX.Columns(); ++gx) {
      const double sx = gx * kGridStep, sy = gy * kGridStep;
      const double rx = sx - width / 2.0, ry = sy - height / 2.0;
      double x = centreX_ + p.shiftX + rx * cosA - ry * sinA;
      double y = centreY_ + p.shiftY + rx * sinA + ry * cosA;
      const double dx = x - p.contactX, dy = y - p.contactY;
      const double distance = std::hypot(dx, dy);
      const double brake = SmoothStep(p.coreRadius, p.coreRadius + p.transition, distance);
      if (brake > 0) {
        // Stretched along the axis, then rotated and moved.
        const double along = (dx * axisX + dy * axisY) * p.stretch;
        const double ex = dx + along * axisX, ey = dy + along * axisY;
        const double tx = p.contactX + ex * cosS - ey * sinS + p.slipX;
        const double ty = p.contactY + ex * sinS + ey * cosS + p.slipY;
        const double swing =
            p.wobble * SmoothStep(p.coreRadius, p.coreRadius + 2 * p.transition, distance);
        x += brake * (tx - x) + swing * wobbleX.At(x, y);
        y += brake * (ty - y) + swing * wobbleY.At(x, y);
      }
      canvasX.Node(gx, gy) = static_cast<float>(x);
      canvasY.Node(gx, gy) = static_cast<float>(y);

      // Contact: inside the ellipse and on the touching side of a cut; pressure falls off from
      // the ellipse's middle towards its rim.
      const double ux = x - p.ellipseX, uy = y - p.ellipseY;
      const double ex = (ux * cosT + uy * sinT) / p.ellipseA;
      const double ey = (-ux * sinT + uy * cosT) / p.ellipseB;
      const double rim = std::sqrt(ex * ex + ey * ey);
      double touching = 1 - SmoothStep(0.92, 1.0, rim);
      const double cut =
          (x - centreX_ - p.shiftX) * p.cutNormalX + (y - centreY_ - p.shiftY) * p.cutNormalY;
      touching *= 1 - SmoothStep(p.cutOffset - 10, p.cutOffset + 10, cut);
      touching *= SmoothStep(p.bandTop - 6, p.bandTop + 6, sy) *
                  (1 - SmoothStep(p.bandBottom - 6, p.bandBottom + 6, sy));
      contact.Node(gx, gy) = static_cast<float>(touching);
      threshold.Node(gx, gy) = static_cast<float>(p.threshold + p.rimDryness * rim * rim +
                                                  p.thresholdVariation * inkVariation.At(sx, sy));
      contrast.Node(gx, gy) =
          static_cast<float>(p.contrast * (1 + 0.15 * contrastVariation.At(sx, sy)));
    }
  }

  // Spurious breaks (ink missing on a ridge) and bridges (ink between ridges), in sensor pixels;
  // a later spot covers an earlier one.
  std::vector<std::int8_t> spot(static_cast<std::size_t>(width) * height, 0);
  for (int i = 0; i < p.spurious; ++i) {
    const double cx = rng.Uniform(20, width - 20), cy = rng.Uniform(20, height - 20);
    const double radius = rng.Uniform(2.0, 4.0);
    const std::int8_t kind = rng.Uniform() < 0.5 ? 1 : -1;
    for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius) + 1; ++y) {
      for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius) + 1; ++x) {
        if (std::hypot(x - cx, y - cy) < radius)
          spot[static_cast<std::size_t>(y) * width + x] = kind;
      }
    }
  }

  std::vector<float> ink(static_cast<std::size_t>(width) * height), touched(ink.size());
  for (int sy = 0; sy < height; ++sy) {
    for (int sx = 0; sx < width; ++sx) {
      const std::size_t at = static_cast<std::size_t>(sy) * width + sx;
      double value = RidgeAt(canvasX.At(sx, sy), canvasY.At(sx, sy));
      if (spot[at] != 0)
        value = spot[at] > 0 ? std::max(value, 0.8) : std::min(value, -0.8);
      const double t = threshold.At(sx, sy) + p.texture * texture.At(sx, sy);
      const double c = contact.At(sx, sy);
      ink[at] = static_cast<float>(SmoothStep(t - 0.25, t + 0.25, value) * c);
      touched[at] = static_cast<float>(c);
    }
  }

  // Blobs: sweat darkens, dirt or a dry patch leaves a pale hole, both with soft edges.
  for (int i = 0; i < p.blobs; ++i) {
    const double cx = rng.Uniform(0, width), cy = rng.Uniform(0, height);
    const double radius = rng.Uniform(4, 12), strength = rng.Uniform(0.5, 0.9);
    const bool sweat = rng.Uniform() < 0.5;
    const int x0 = std::max(0, static_cast<int>(cx - radius)),
              x1 = std::min(width - 1, static_cast<int>(cx + radius));
    const int y0 = std::max(0, static_cast<int>(cy - radius)),
              y1 = std::min(height - 1, static_cast<int>(cy + radius));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * width + x;
        const double w = strength * (1 - SmoothStep(0.5, 1.0, std::hypot(x - cx, y - cy) / radius));
        ink[at] =
            static_cast<float>(sweat ? ink[at] + w * (touched[at] - ink[at]) : ink[at] * (1 - w));
      }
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
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      // The sensor's own noise is faint; most of it comes from the skin and its contact.
      const double noise = p.noiseSigma * (0.2 + 0.8 * touched[at]);
      const double grey = p.background - contrast.At(x, y) * ink[at] + noise * rng.Normal();
      image.pixels[at] = static_cast<std::uint8_t>(std::clamp(grey, 0.0, 255.0));
    }
  }
  return image;
}

}  // namespace wyn::service
