// Box smoothing, gradients and local normalisation (see image_filters.h).
#include "image_filters.h"

#include <algorithm>

namespace wyn::engine::detail {

void BoxBlur(Plane<float>& plane, int radius) {
  if (radius <= 0 || plane.data.empty())
    return;
  const int w = plane.width, h = plane.height;
  const float norm = 1.0f / static_cast<float>(2 * radius + 1);
  // Horizontal: a running sum over a row padded by replication.
  std::vector<float> padded(static_cast<std::size_t>(w + 2 * radius));
  for (int y = 0; y < h; ++y) {
    float* row = plane.row(y);
    for (int i = 0; i < w + 2 * radius; ++i)
      padded[i] = row[std::clamp(i - radius, 0, w - 1)];
    double sum = 0;
    for (int i = 0; i < 2 * radius + 1; ++i)
      sum += padded[i];
    for (int x = 0; x < w; ++x) {
      row[x] = static_cast<float>(sum) * norm;
      sum += padded[x + 2 * radius + 1 < w + 2 * radius ? x + 2 * radius + 1 : w + 2 * radius - 1] -
             padded[x];
    }
  }
  // Vertical: one running-sum row updated by whole rows, which the compiler vectorises, written
  // in place. The running sum still subtracts the radius + 1 rows above the current one: their
  // original values are kept in a ring of rows.
  std::vector<float> sum(static_cast<std::size_t>(w), 0.0f);
  for (int i = -radius; i <= radius; ++i) {
    const float* r = plane.row(std::clamp(i, 0, h - 1));
    for (int x = 0; x < w; ++x)
      sum[x] += r[x];
  }
  const int keep = radius + 1;
  std::vector<float> saved(static_cast<std::size_t>(keep) * w);
  for (int y = 0; y < h - 1; ++y) {
    float* row = plane.row(y);
    float* slot = saved.data() + static_cast<std::size_t>(y % keep) * w;
    std::copy_n(row, w, slot);
    for (int x = 0; x < w; ++x)
      row[x] = sum[x] * norm;
    // Rows below y are not written yet; row max(y - radius, 0) is in the ring (row 0 stays in
    // slot 0 as long as y < radius).
    const float* add = plane.row(std::min(y + radius + 1, h - 1));
    const float* sub = saved.data() + static_cast<std::size_t>(std::max(y - radius, 0) % keep) * w;
    for (int x = 0; x < w; ++x)
      sum[x] += add[x] - sub[x];
  }
  float* last = plane.row(h - 1);
  for (int x = 0; x < w; ++x)
    last[x] = sum[x] * norm;
}

void GradientProducts(const Plane<float>& in, Plane<float>& xx, Plane<float>& yy,
                      Plane<float>& xy) {
  const int w = in.width, h = in.height;
  xx = Plane<float>(w, h);
  yy = Plane<float>(w, h);
  xy = Plane<float>(w, h);
  for (int y = 0; y < h; ++y) {
    const float* up = in.row(std::max(y - 1, 0));
    const float* mid = in.row(y);
    const float* down = in.row(std::min(y + 1, h - 1));
    float* oxx = xx.row(y);
    float* oyy = yy.row(y);
    float* oxy = xy.row(y);
    for (int x = 0; x < w; ++x) {
      const int l = std::max(x - 1, 0), r = std::min(x + 1, w - 1);
      const float gx = (up[r] + 2 * mid[r] + down[r]) - (up[l] + 2 * mid[l] + down[l]);
      const float gy = (down[l] + 2 * down[x] + down[r]) - (up[l] + 2 * up[x] + up[r]);
      oxx[x] = gx * gx;
      oyy[x] = gy * gy;
      oxy[x] = gx * gy;
    }
  }
}

Plane<float> NormaliseLocally(const Plane<float>& in, int radius, float floor) {
  Plane<float> mean = in;
  Plane<float> sq(in.width, in.height);
  for (std::size_t i = 0; i < in.data.size(); ++i)
    sq.data[i] = in.data[i] * in.data[i];
  BoxBlur(mean, radius);
  BoxBlur(sq, radius);
  for (std::size_t i = 0; i < in.data.size(); ++i) {
    const float var = std::max(sq.data[i] - mean.data[i] * mean.data[i], 0.0f);
    sq.data[i] = (mean.data[i] - in.data[i]) / std::max(std::sqrt(var), floor);
  }
  return sq;
}

}  // namespace wyn::engine::detail
