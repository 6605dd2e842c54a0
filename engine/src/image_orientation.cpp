// Structure-tensor orientation and profile-based ridge period (see image_orientation.h).
#include "image_orientation.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "image_filters.h"

namespace wyn::engine::detail {

OrientationField EstimateOrientation(const Plane<float>& ridges, const Scale& scale) {
  Plane<float> xx, yy, xy;
  GradientProducts(ridges, xx, yy, xy);
  // Two box passes approximate a Gaussian window about two ridge periods wide.
  const int radius = std::max(2, static_cast<int>(std::lround(scale.period * 0.9)));
  for (Plane<float>* p : {&xx, &yy, &xy}) {
    BoxBlur(*p, radius);
    BoxBlur(*p, radius);
  }
  // The angle and the coherence take the places of xx and yy.
  for (std::size_t i = 0; i < xx.data.size(); ++i) {
    const float a = xx.data[i] - yy.data[i], b = 2 * xy.data[i];
    const float sum = xx.data[i] + yy.data[i];
    // The gradient's doubled angle is atan2(b, a); ridges run at a right angle to it.
    float theta = 0.5f * Atan2(b, a) + static_cast<float>(kPi / 2);
    if (theta >= static_cast<float>(kPi))
      theta -= static_cast<float>(kPi);
    if (theta < 0)
      theta += static_cast<float>(kPi);
    xx.data[i] = theta;
    yy.data[i] = sum > 1e-6f ? std::sqrt(a * a + b * b) / sum : 0.0f;
  }
  return OrientationField{std::move(xx), std::move(yy)};
}

namespace {

// Mean distance between zero crossings of the profile across the ridges at (cx, cy), times two;
// 0 when the profile does not cross often enough to tell.
float MeasurePeriod(const Plane<float>& ridges, int cx, int cy, float theta, float nominal) {
  const float dx = std::cos(theta), dy = std::sin(theta);  // along the ridges
  const float nx = -dy, ny = dx;                           // across them
  const int half = static_cast<int>(nominal * 2.2f);
  const int along = std::max(1, static_cast<int>(nominal * 0.6f));
  std::vector<float> profile(static_cast<std::size_t>(2 * half + 1));
  for (int k = -half; k <= half; ++k) {
    float s = 0;
    int n = 0;
    for (int j = -along; j <= along; ++j) {
      const int x = Round(cx + k * nx + j * dx);
      const int y = Round(cy + k * ny + j * dy);
      if (ridges.inside(x, y)) {
        s += ridges.at(x, y);
        ++n;
      }
    }
    if (n == 0)
      return 0;
    profile[k + half] = s / n;
  }
  float mean = 0;
  for (float v : profile)
    mean += v;
  mean /= static_cast<float>(profile.size());
  float first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < profile.size(); ++i) {
    const float a = profile[i - 1] - mean, b = profile[i] - mean;
    if ((a < 0) != (b < 0)) {
      const float t = static_cast<float>(i - 1) + a / (a - b);
      if (first < 0)
        first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 3)
    return 0;
  return 2 * (last - first) / static_cast<float>(crossings - 1);
}

}  // namespace

PeriodField EstimatePeriod(const Plane<float>& ridges, const OrientationField& field,
                           const Plane<std::uint8_t>& mask, const Scale& scale) {
  PeriodField pf;
  pf.step = std::max(4, static_cast<int>(std::lround(scale.period * 2)));
  const int bw = (ridges.width + pf.step - 1) / pf.step;
  const int bh = (ridges.height + pf.step - 1) / pf.step;
  const float nominal = static_cast<float>(scale.period);
  Plane<float> measured(bw, bh, 0.0f);
  std::vector<float> valid;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const int cx = std::min(bx * pf.step + pf.step / 2, ridges.width - 1);
      const int cy = std::min(by * pf.step + pf.step / 2, ridges.height - 1);
      if (!mask.at(cx, cy) || field.coherence.at(cx, cy) < 0.3f)
        continue;
      const float p = MeasurePeriod(ridges, cx, cy, field.angle.at(cx, cy), nominal);
      if (p > 0.55f * nominal && p < 2.0f * nominal) {
        measured.at(bx, by) = p;
        valid.push_back(p);
      }
    }
  if (valid.empty()) {
    pf.median = nominal;
  } else {
    std::nth_element(valid.begin(), valid.begin() + valid.size() / 2, valid.end());
    pf.median = valid[valid.size() / 2];
  }
  // Median of the measured neighbours, held within a band around the image's median.
  pf.period = Plane<float>(bw, bh, pf.median);
  std::vector<float> near;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      near.clear();
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (measured.inside(bx + dx, by + dy) && measured.at(bx + dx, by + dy) > 0)
            near.push_back(measured.at(bx + dx, by + dy));
      if (near.size() < 3)
        continue;
      std::nth_element(near.begin(), near.begin() + near.size() / 2, near.end());
      pf.period.at(bx, by) = std::clamp(near[near.size() / 2], 0.8f * pf.median, 1.25f * pf.median);
    }
  return pf;
}

}  // namespace wyn::engine::detail
