// Separable oriented Gabor enhancement (see image_enhance.h).
#include "image_enhance.h"

#include <algorithm>
#include <vector>

namespace wyn::engine::detail {
namespace {

constexpr int kOrientations = 16;
constexpr int kPeriodSteps = 10;       // 0.8 .. 1.25 times the median period
constexpr float kAlongWidth = 0.55f;   // Gaussian sigma along the ridges, in periods
constexpr float kAcrossWidth = 0.48f;  // ... across them

struct Tap {
  int dx, dy;
  float weight;
};

struct Kernel {
  std::vector<Tap> taps;
};

float StepPeriod(float median, int k) {
  return median * (0.8f + 0.45f * static_cast<float>(k) / (kPeriodSteps - 1));
}

// Samples the line through the origin in direction (cx, cy), one pixel per step of the dominant
// axis, out to `reach` pixels.
std::vector<std::pair<int, int>> LineOffsets(float cx, float cy, float reach) {
  std::vector<std::pair<int, int>> out;
  if (std::abs(cx) >= std::abs(cy)) {
    const int n = static_cast<int>(std::ceil(reach * std::abs(cx)));
    for (int t = -n; t <= n; ++t)
      out.emplace_back(t, static_cast<int>(std::lround(t * cy / cx)));
  } else {
    const int n = static_cast<int>(std::ceil(reach * std::abs(cy)));
    for (int t = -n; t <= n; ++t)
      out.emplace_back(static_cast<int>(std::lround(t * cx / cy)), t);
  }
  return out;
}

Kernel AlongKernel(float theta, float period) {
  const float dx = std::cos(theta), dy = std::sin(theta);
  const float sigma = kAlongWidth * period;
  Kernel k;
  float sum = 0;
  for (auto [ox, oy] : LineOffsets(dx, dy, 2.0f * sigma)) {
    const float v = ox * dx + oy * dy;
    const float w = std::exp(-v * v / (2 * sigma * sigma));
    k.taps.push_back({ox, oy, w});
    sum += w;
  }
  for (Tap& t : k.taps)
    t.weight /= sum;
  return k;
}

Kernel AcrossKernel(float theta, float period) {
  const float nx = -std::sin(theta), ny = std::cos(theta);
  const float sigma = kAcrossWidth * period;
  Kernel k;
  std::vector<float> envelope;
  float sumW = 0, sumG = 0;
  for (auto [ox, oy] : LineOffsets(nx, ny, 2.3f * sigma)) {
    const float u = ox * nx + oy * ny;
    const float g = std::exp(-u * u / (2 * sigma * sigma));
    const float w = g * std::cos(2 * static_cast<float>(kPi) * u / period);
    k.taps.push_back({ox, oy, w});
    envelope.push_back(g);
    sumW += w;
    sumG += g;
  }
  // No response to a flat region, and unit response to a unit sinusoid of the period.
  float gain = 0;
  for (std::size_t i = 0; i < k.taps.size(); ++i) {
    k.taps[i].weight -= envelope[i] * sumW / sumG;
    const float u = k.taps[i].dx * nx + k.taps[i].dy * ny;
    gain += k.taps[i].weight * std::cos(2 * static_cast<float>(kPi) * u / period);
  }
  for (Tap& t : k.taps)
    t.weight /= gain;
  return k;
}

// Copies `in` into a plane `margin` pixels larger on every side, edges replicated.
Plane<float> Pad(const Plane<float>& in, int margin) {
  Plane<float> out(in.width + 2 * margin, in.height + 2 * margin);
  for (int y = 0; y < out.height; ++y) {
    const float* src = in.row(std::clamp(y - margin, 0, in.height - 1));
    float* dst = out.row(y);
    for (int x = 0; x < out.width; ++x)
      dst[x] = src[std::clamp(x - margin, 0, in.width - 1)];
  }
  return out;
}

struct Bank {
  std::vector<std::vector<std::pair<std::ptrdiff_t, float>>> taps;  // flattened offsets
  int margin = 0;
};

Bank MakeBank(float median, bool along, int paddedWidth, int margin) {
  Bank bank;
  bank.margin = margin;
  for (int o = 0; o < kOrientations; ++o)
    for (int p = 0; p < kPeriodSteps; ++p) {
      const float theta = static_cast<float>(kPi) * o / kOrientations;
      const Kernel k = along ? AlongKernel(theta, StepPeriod(median, p))
                             : AcrossKernel(theta, StepPeriod(median, p));
      std::vector<std::pair<std::ptrdiff_t, float>> flat;
      for (const Tap& t : k.taps)
        flat.emplace_back(static_cast<std::ptrdiff_t>(t.dy) * paddedWidth + t.dx, t.weight);
      bank.taps.push_back(std::move(flat));
    }
  return bank;
}

// Filters the run of `n` pixels starting at `centre` (all with the same kernel) into `dst`: tap by
// tap over the whole run, which vectorises, with each pixel's additions in the kernel's order.
void FilterRun(const std::vector<std::pair<std::ptrdiff_t, float>>& taps, const float* centre,
               float* dst, int n) {
  std::fill(dst, dst + n, 0.0f);
  for (auto [off, wt] : taps) {
    const float* src = centre + off;
    for (int i = 0; i < n; ++i)
      dst[i] += src[i] * wt;
  }
}

}  // namespace

Plane<float> EnhanceRidges(const Plane<float>& ridges, const OrientationField& field,
                           const PeriodField& period, const Plane<std::uint8_t>& mask) {
  const int w = ridges.width, h = ridges.height;
  const float longest = StepPeriod(period.median, kPeriodSteps - 1);
  const int margin = static_cast<int>(std::ceil(longest * 2.5f)) + 2;
  const int pw = w + 2 * margin;
  const Bank along = MakeBank(period.median, true, pw, margin);
  const Bank across = MakeBank(period.median, false, pw, margin);

  // The across pass reads the along pass at most `reach` pixels from a foreground pixel: rows of
  // the along pass are computed only over the foreground's extent widened by that much.
  const int reach = static_cast<int>(std::ceil(2.3f * kAcrossWidth * longest)) + 1;
  std::vector<int> maskLo(h, w), maskHi(h, -1);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* m = mask.row(y);
    for (int x = 0; x < w; ++x)
      if (m[x]) {
        maskLo[y] = std::min(maskLo[y], x);
        maskHi[y] = x;
      }
  }
  std::vector<int> lo(h, w), hi(h, -1);
  for (int y = 0; y < h; ++y) {
    for (int k = std::max(0, y - reach); k <= std::min(h - 1, y + reach); ++k) {
      lo[y] = std::min(lo[y], maskLo[k]);
      hi[y] = std::max(hi[y], maskHi[k]);
    }
    lo[y] = std::max(0, lo[y] - reach);
    hi[y] = std::min(w - 1, hi[y] + reach);
  }

  // Kernel choice per pixel.
  std::vector<std::uint16_t> choice(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = lo[y]; x <= hi[y]; ++x) {
      // Angles are >= 0, so adding a half and truncating rounds.
      int o =
          static_cast<int>(field.angle.at(x, y) * static_cast<float>(kOrientations / kPi) + 0.5f);
      o %= kOrientations;
      const float p = period.At(x, y) / period.median;
      const int s = std::clamp(Round((p - 0.8f) / 0.45f * (kPeriodSteps - 1)), 0, kPeriodSteps - 1);
      choice[static_cast<std::size_t>(y) * w + x] =
          static_cast<std::uint16_t>(o * kPeriodSteps + s);
    }

  // Along the ridges first, written straight into a padded plane for the second pass.
  const Plane<float> padded = Pad(ridges, margin);
  Plane<float> smooth(pw, h + 2 * margin, 0.0f);
  for (int y = 0; y < h; ++y) {
    float* dst = smooth.row(y + margin) + margin;
    const std::uint16_t* chosen = choice.data() + static_cast<std::size_t>(y) * w;
    for (int x = lo[y]; x <= hi[y];) {
      int end = x + 1;
      while (end <= hi[y] && chosen[end] == chosen[x])
        ++end;
      FilterRun(along.taps[chosen[x]], padded.row(y + margin) + x + margin, dst + x, end - x);
      x = end;
    }
    // Beyond the image's sides the second pass sees the edge replicated.
    if (lo[y] == 0)
      std::fill(dst - margin, dst, dst[0]);
    if (hi[y] == w - 1)
      std::fill(dst + w, dst + w + margin, dst[w - 1]);
  }
  for (int y = 0; y < margin; ++y) {
    std::copy_n(smooth.row(margin), pw, smooth.row(y));
    std::copy_n(smooth.row(margin + h - 1), pw, smooth.row(margin + h + y));
  }
  Plane<float> out(w, h, 0.0f);
  for (int y = 0; y < h; ++y) {
    const std::uint16_t* chosen = choice.data() + static_cast<std::size_t>(y) * w;
    const std::uint8_t* m = mask.row(y);
    for (int x = maskLo[y]; x <= maskHi[y];) {
      if (!m[x]) {
        ++x;
        continue;
      }
      int end = x + 1;
      while (end <= maskHi[y] && m[end] && chosen[end] == chosen[x])
        ++end;
      FilterRun(across.taps[chosen[x]], smooth.row(y + margin) + x + margin, out.row(y) + x,
                end - x);
      x = end;
    }
  }
  return out;
}

}  // namespace wyn::engine::detail
