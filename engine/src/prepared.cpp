// Building the cylinder codes of an impression (see prepared.h), and the Prepared handle.
#include "prepared.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include "angles.h"

namespace wyn::engine {

namespace {

using namespace cylinder;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * kPi;

struct Point {
  float x, y;
};

float Cross(Point o, Point a, Point b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Convex hull, counter-clockwise, without repeated points (monotone chain).
std::vector<Point> Hull(std::vector<Point> p) {
  std::sort(p.begin(), p.end(),
            [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  p.erase(
      std::unique(p.begin(), p.end(), [](Point a, Point b) { return a.x == b.x && a.y == b.y; }),
      p.end());
  if (p.size() < 3)
    return p;
  std::vector<Point> h(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && Cross(h[k - 2], h[k - 1], p[i]) <= 0)
      --k;
    h[k++] = p[i];
  }
  for (std::size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && Cross(h[k - 2], h[k - 1], p[i]) <= 0)
      --k;
    h[k++] = p[i];
  }
  h.resize(k - 1);
  return h;
}

float SegmentDistance2(Point p, Point a, Point b) {
  float dx = b.x - a.x, dy = b.y - a.y;
  float len2 = dx * dx + dy * dy;
  float t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0;
  float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// Whether p lies inside the hull grown by kHullMargin.
bool NearHull(const std::vector<Point>& hull, Point p) {
  const float margin2 = kHullMargin * kHullMargin;
  if (hull.empty())
    return false;
  if (hull.size() == 1)
    return SegmentDistance2(p, hull[0], hull[0]) <= margin2;
  bool inside = hull.size() >= 3;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    Point a = hull[i], b = hull[(i + 1) % hull.size()];
    if (Cross(a, b, p) < 0)
      inside = false;
  }
  if (inside)
    return true;
  for (std::size_t i = 0; i < hull.size(); ++i)
    if (SegmentDistance2(p, hull[i], hull[(i + 1) % hull.size()]) <= margin2)
      return true;
  return false;
}

struct Cells {
  std::array<Point, kGrid * kGrid> offset{};
  std::uint64_t inside = 0;
  int insideCount = 0;
  Cells() {
    const float step = 2 * kRadius / kGrid;
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        Point o{(i - (kGrid - 1) / 2.0f) * step, (j - (kGrid - 1) / 2.0f) * step};
        offset[j * kGrid + i] = o;
        if (o.x * o.x + o.y * o.y <= kRadius * kRadius) {
          inside |= std::uint64_t{1} << (j * kGrid + i);
          ++insideCount;
        }
      }
  }
};

const Cells& TheCells() {
  static const Cells cells;
  return cells;
}

}  // namespace

std::size_t Prepared::Data::MemoryBytes() const noexcept {
  return sizeof(Data) +
         (x.capacity() + y.capacity() + theta.capacity() + cosT.capacity() + sinT.capacity() +
          edgeNx.capacity() + edgeNy.capacity() + edgeC.capacity()) *
             sizeof(float) +
         cylMinutia.capacity() * sizeof(std::uint16_t) + cylTheta.capacity() * sizeof(float) +
         cylWords.capacity() * sizeof(std::uint64_t);
}

Prepared::Data PrepareImpression(const Impression& impression) {
  Prepared::Data d;
  const float scale = impression.resolution ? kMatchPpcm / impression.resolution : 1.0f;
  const std::size_t n = std::min(impression.minutiae.size(), kMaxMinutiae);
  d.x.reserve(n);
  d.y.reserve(n);
  d.theta.reserve(n);
  std::vector<Point> pts;
  pts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Minutia& m = impression.minutiae[i];
    d.x.push_back(m.x * scale);
    d.y.push_back(-(m.y * scale));  // y up: angles count counter-clockwise as usual
    d.theta.push_back(m.angle * (kTwoPi / 256));
    pts.push_back({d.x.back(), d.y.back()});
  }
  const std::vector<Point> hull = Hull(pts);
  const Cells& cells = TheCells();
  const float reach2 = (kRadius + 3 * kSigmaS) * (kRadius + 3 * kSigmaS);
  const float inv2s = 1 / (2 * kSigmaS * kSigmaS);
  const float inv2d = 1 / (2 * kSigmaD * kSigmaD);

  std::vector<int> near;
  std::array<float, kSections> band{};
  std::array<float, kGrid * kGrid * kSections> level{};
  for (std::size_t m = 0; m < n; ++m) {
    near.clear();
    for (std::size_t t = 0; t < n; ++t) {
      if (t == m)
        continue;
      float dx = d.x[t] - d.x[m], dy = d.y[t] - d.y[m];
      if (dx * dx + dy * dy <= reach2)
        near.push_back(static_cast<int>(t));
    }
    if (static_cast<int>(near.size()) < kMinNeighbours)
      continue;
    const float c = std::cos(d.theta[m]), s = std::sin(d.theta[m]);
    std::uint64_t valid = 0;
    std::array<Point, kGrid * kGrid> centre{};
    for (int k = 0; k < kGrid * kGrid; ++k) {
      if (!(cells.inside >> k & 1))
        continue;
      Point o = cells.offset[k];
      centre[k] = {d.x[m] + o.x * c - o.y * s, d.y[m] + o.x * s + o.y * c};
      if (NearHull(hull, centre[k]))
        valid |= std::uint64_t{1} << k;
    }
    if (std::popcount(valid) < kMinValidFraction * cells.insideCount)
      continue;
    level.fill(0);
    for (int t : near) {
      const float rel = WrapAngle(d.theta[t] - d.theta[m]);
      for (int b = 0; b < kSections; ++b) {
        float diff = WrapAngle(rel - (-kPi + (b + 0.5f) * kTwoPi / kSections));
        band[b] = std::exp(-diff * diff * inv2d);
      }
      for (int k = 0; k < kGrid * kGrid; ++k) {
        if (!(valid >> k & 1))
          continue;
        float dx = d.x[t] - centre[k].x, dy = d.y[t] - centre[k].y;
        float dist2 = dx * dx + dy * dy;
        if (dist2 > 9 * kSigmaS * kSigmaS)
          continue;
        float g = std::exp(-dist2 * inv2s);
        for (int b = 0; b < kSections; ++b)
          level[k * kSections + b] += g * band[b];
      }
    }
    std::array<std::uint64_t, kWords> words{};
    words[0] = valid;
    for (int k = 0; k < kGrid * kGrid; ++k)
      for (int b = 0; b < kSections; ++b)
        if (level[k * kSections + b] >= kBitLevel)
          words[1 + b] |= std::uint64_t{1} << k;
    d.cylMinutia.push_back(static_cast<std::uint16_t>(m));
    d.cylWords.insert(d.cylWords.end(), words.begin(), words.end());
  }
  // Cylinders in order of direction, so that those within a rotation of a given direction are
  // one or two runs.
  std::vector<std::size_t> order(d.cylMinutia.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return d.theta[d.cylMinutia[a]] < d.theta[d.cylMinutia[b]];
  });
  Prepared::Data sorted;
  sorted.x = std::move(d.x);
  sorted.y = std::move(d.y);
  sorted.theta = std::move(d.theta);
  if (hull.size() >= 3) {
    for (std::size_t i = 0; i < hull.size(); ++i) {
      const Point p = hull[i], q = hull[(i + 1) % hull.size()];
      const float dx = q.x - p.x, dy = q.y - p.y, len = std::sqrt(dx * dx + dy * dy);
      // Counter-clockwise: the outside of an edge is on its right.
      sorted.edgeNx.push_back(dy / len);
      sorted.edgeNy.push_back(-dx / len);
      sorted.edgeC.push_back(-(dy * p.x - dx * p.y) / len);
    }
  }
  for (float t : sorted.theta) {
    sorted.cosT.push_back(std::cos(t));
    sorted.sinT.push_back(std::sin(t));
  }
  sorted.cylMinutia.reserve(order.size());
  sorted.cylTheta.reserve(order.size());
  sorted.cylWords.reserve(order.size() * kWords);
  for (std::size_t i : order) {
    sorted.cylMinutia.push_back(d.cylMinutia[i]);
    sorted.cylTheta.push_back(sorted.theta[d.cylMinutia[i]]);
    sorted.cylWords.insert(sorted.cylWords.end(), d.cylWords.begin() + i * kWords,
                           d.cylWords.begin() + (i + 1) * kWords);
  }
  return sorted;
}

// ---- Prepared
// ------------------------------------------------------------------------------------

Prepared::Prepared() : data_(std::make_shared<const Data>()) {}
Prepared::Prepared(const Impression& impression)
    : data_(std::make_shared<const Data>(PrepareImpression(impression))) {}
Prepared::~Prepared() = default;
Prepared::Prepared(const Prepared&) = default;
Prepared& Prepared::operator=(const Prepared&) = default;
Prepared::Prepared(Prepared&& other) noexcept : data_(other.data_) {}
Prepared& Prepared::operator=(Prepared&& other) noexcept {
  data_ = other.data_;  // a moved-from Prepared stays usable
  return *this;
}
std::size_t Prepared::Minutiae() const noexcept {
  return data_->Minutiae();
}

}  // namespace wyn::engine
