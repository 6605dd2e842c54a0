// Block-variance segmentation (see image_segment.h).
#include "image_segment.h"

#include <algorithm>
#include <vector>

namespace wyn::engine::detail {
namespace {

// Sensor noise on a bare area stays below this standard deviation (grey levels); ridges exceed it
// even on a faint touch.
constexpr float kNoiseDeviation = 5.0f;

// Keeps the largest 4-connected region of 1s; returns its size.
int KeepLargest(Plane<std::uint8_t>& m) {
  Plane<int> label(m.width, m.height, 0);
  std::vector<int> sizes{0};
  std::vector<int> stack;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      if (!m.at(x, y) || label.at(x, y))
        continue;
      const int id = static_cast<int>(sizes.size());
      int size = 0;
      stack.push_back(y * m.width + x);
      label.at(x, y) = id;
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        ++size;
        const int px = p % m.width, py = p / m.width;
        const int nx[4] = {px - 1, px + 1, px, px};
        const int ny[4] = {py, py, py - 1, py + 1};
        for (int k = 0; k < 4; ++k)
          if (m.inside(nx[k], ny[k]) && m.at(nx[k], ny[k]) && !label.at(nx[k], ny[k])) {
            label.at(nx[k], ny[k]) = id;
            stack.push_back(ny[k] * m.width + nx[k]);
          }
      }
      sizes.push_back(size);
    }
  const auto best = std::max_element(sizes.begin(), sizes.end()) - sizes.begin();
  for (std::size_t i = 0; i < m.data.size(); ++i)
    m.data[i] = label.data[i] == best && best != 0;
  return sizes[best];
}

// Fills background regions that do not reach the grid's edge.
void FillHoles(Plane<std::uint8_t>& m) {
  Plane<std::uint8_t> outside(m.width, m.height, 0);
  std::vector<int> stack;
  auto seed = [&](int x, int y) {
    if (!m.at(x, y) && !outside.at(x, y)) {
      outside.at(x, y) = 1;
      stack.push_back(y * m.width + x);
    }
  };
  for (int x = 0; x < m.width; ++x) {
    seed(x, 0);
    seed(x, m.height - 1);
  }
  for (int y = 0; y < m.height; ++y) {
    seed(0, y);
    seed(m.width - 1, y);
  }
  while (!stack.empty()) {
    const int p = stack.back();
    stack.pop_back();
    const int px = p % m.width, py = p / m.width;
    const int nx[4] = {px - 1, px + 1, px, px};
    const int ny[4] = {py, py, py - 1, py + 1};
    for (int k = 0; k < 4; ++k)
      if (m.inside(nx[k], ny[k]))
        seed(nx[k], ny[k]);
  }
  for (std::size_t i = 0; i < m.data.size(); ++i)
    m.data[i] = m.data[i] || !outside.data[i];
}

// Two-pass chamfer distance (3-4 weights) to the nearest 0 or the plane's edge, on a copy with a
// one-pixel frame of zeros so the passes need no bounds checks.
Plane<float> BorderDistance(const Plane<std::uint8_t>& m) {
  const int w = m.width, h = m.height, pw = w + 2;
  std::vector<float> d(static_cast<std::size_t>(pw) * (h + 2), 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      d[static_cast<std::size_t>(y + 1) * pw + x + 1] = m.at(x, y) ? 1e9f : 0.0f;
  // Each pass takes the row before it first (independent pixels, vectorised), then runs along
  // the row (a chain); distances are whole numbers, so the order of the minima does not matter.
  for (int y = 1; y <= h; ++y) {
    float* r = d.data() + static_cast<std::size_t>(y) * pw;
    const float* up = r - pw;
    for (int x = 1; x <= w; ++x)
      r[x] = std::min({r[x], up[x] + 3, up[x - 1] + 4, up[x + 1] + 4});
    for (int x = 1; x <= w; ++x)
      r[x] = std::min(r[x], r[x - 1] + 3);
  }
  for (int y = h; y >= 1; --y) {
    float* r = d.data() + static_cast<std::size_t>(y) * pw;
    const float* down = r + pw;
    for (int x = w; x >= 1; --x)
      r[x] = std::min({r[x], down[x] + 3, down[x + 1] + 4, down[x - 1] + 4});
    for (int x = w; x >= 1; --x)
      r[x] = std::min(r[x], r[x + 1] + 3);
  }
  Plane<float> out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out.at(x, y) = d[static_cast<std::size_t>(y + 1) * pw + x + 1] / 3;
  return out;
}

}  // namespace

Segmentation Segment(const Plane<float>& grey, const Scale& scale) {
  const int w = grey.width, h = grey.height, b = scale.block;
  const int bw = (w + b - 1) / b, bh = (h + b - 1) / b;
  Plane<float> deviation(bw, bh);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      // Grey levels are whole numbers below 256: a row's sums are exact in float.
      double s = 0, s2 = 0;
      int n = 0;
      const int x0 = bx * b, x1 = std::min(w, (bx + 1) * b);
      for (int y = by * b; y < std::min(h, (by + 1) * b); ++y) {
        const float* r = grey.row(y);
        float rs = 0, rs2 = 0;
        for (int x = x0; x < x1; ++x) {
          rs += r[x];
          rs2 += r[x] * r[x];
        }
        s += rs;
        s2 += rs2;
        n += x1 - x0;
      }
      const double mean = s / n;
      deviation.at(bx, by) = static_cast<float>(std::sqrt(std::max(s2 / n - mean * mean, 0.0)));
    }
  std::vector<float> sorted = deviation.data;
  std::sort(sorted.begin(), sorted.end());
  const float strong = sorted[static_cast<std::size_t>(0.95 * (sorted.size() - 1))];
  // A quarter of the strongest blocks: on a dry print the dark specks make those strong while
  // the faint ridges between them are still print.
  const float threshold = std::max(kNoiseDeviation, 0.25f * strong);

  Plane<std::uint8_t> blocks(bw, bh);
  for (std::size_t i = 0; i < blocks.data.size(); ++i)
    blocks.data[i] = deviation.data[i] > threshold;
  // Majority vote over 3x3 blocks smooths the outline and drops isolated specks.
  Plane<std::uint8_t> voted(bw, bh);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      int n = 0, total = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (blocks.inside(bx + dx, by + dy)) {
            ++total;
            n += blocks.at(bx + dx, by + dy);
          }
      voted.at(bx, by) = 2 * n > total;
    }
  FillHoles(voted);
  KeepLargest(voted);

  Segmentation seg;
  // Pixel mask: bilinear interpolation of the block mask between block centres.
  seg.mask = Plane<std::uint8_t>(w, h);
  std::size_t count = 0;
  double cx = 0, cy = 0;
  std::vector<int> colX0(w), colX1(w);
  std::vector<float> colT(w);
  for (int x = 0; x < w; ++x) {
    const float fx = std::clamp((x + 0.5f) / b - 0.5f, 0.0f, static_cast<float>(bw - 1));
    colX0[x] = static_cast<int>(fx);
    colX1[x] = std::min(colX0[x] + 1, bw - 1);
    colT[x] = fx - colX0[x];
  }
  for (int y = 0; y < h; ++y) {
    const float fy = std::clamp((y + 0.5f) / b - 0.5f, 0.0f, static_cast<float>(bh - 1));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, bh - 1);
    const float ty = fy - y0;
    std::uint8_t* out = seg.mask.row(y);
    std::size_t rowCount = 0;
    double rowX = 0;
    for (int x = 0; x < w; ++x) {
      const int x0 = colX0[x], x1 = colX1[x];
      const float tx = colT[x];
      const float v = (1 - ty) * ((1 - tx) * voted.at(x0, y0) + tx * voted.at(x1, y0)) +
                      ty * ((1 - tx) * voted.at(x0, y1) + tx * voted.at(x1, y1));
      const bool in = v >= 0.5f;
      out[x] = in;
      rowCount += in;
      rowX += in ? x : 0;
    }
    count += rowCount;
    cx += rowX;
    cy += static_cast<double>(rowCount) * y;
  }
  seg.foreground = static_cast<float>(count) / (static_cast<float>(w) * h);
  if (count) {
    seg.centroidX = static_cast<float>(cx / count / w);
    seg.centroidY = static_cast<float>(cy / count / h);
  }
  std::vector<float> fg;
  for (std::size_t i = 0; i < voted.data.size(); ++i)
    if (voted.data[i])
      fg.push_back(deviation.data[i]);
  if (!fg.empty()) {
    std::nth_element(fg.begin(), fg.begin() + fg.size() / 2, fg.end());
    seg.contrast = fg[fg.size() / 2];
  }
  // Edge contact and the bands along each edge (top, bottom, left, right).
  const int bandH = std::max(1, h / 5), bandW = std::max(1, w / 5);
  std::size_t edge[4] = {0, 0, 0, 0}, band[4] = {0, 0, 0, 0};
  for (int x = 0; x < w; ++x) {
    edge[0] += seg.mask.at(x, 0);
    edge[1] += seg.mask.at(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* m = seg.mask.row(y);
    edge[2] += m[0];
    edge[3] += m[w - 1];
    std::size_t all = 0, left = 0, right = 0;
    for (int x = 0; x < w; ++x)
      all += m[x];
    for (int x = 0; x < bandW; ++x)
      left += m[x];
    for (int x = w - bandW; x < w; ++x)
      right += m[x];
    band[0] += y < bandH ? all : 0;
    band[1] += y >= h - bandH ? all : 0;
    band[2] += left;
    band[3] += right;
  }
  seg.edgeCover[0] = static_cast<float>(edge[0]) / w;
  seg.edgeCover[1] = static_cast<float>(edge[1]) / w;
  seg.edgeCover[2] = static_cast<float>(edge[2]) / h;
  seg.edgeCover[3] = static_cast<float>(edge[3]) / h;
  seg.bandCover[0] = static_cast<float>(band[0]) / (static_cast<float>(bandH) * w);
  seg.bandCover[1] = static_cast<float>(band[1]) / (static_cast<float>(bandH) * w);
  seg.bandCover[2] = static_cast<float>(band[2]) / (static_cast<float>(bandW) * h);
  seg.bandCover[3] = static_cast<float>(band[3]) / (static_cast<float>(bandW) * h);
  seg.borderDistance = BorderDistance(seg.mask);
  return seg;
}

}  // namespace wyn::engine::detail
