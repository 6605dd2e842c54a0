// The mosaic of an enrolled finger's impressions (see finger_prepared.h).
#include "finger_prepared.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "angles.h"
#include "calibration.h"
#include "match.h"

namespace wyn::engine {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr double kMosaicScore = 20;  // an alignment trusted this far is one a stranger rarely gets
constexpr float kSamePlace = 10;     // pixels at 500 ppi
constexpr float kSameDirection = kPi / 6;
constexpr float kMargin = 8;
constexpr float kNewGround =
    10;  // pixels outside the reference's hull  // pixels around the mosaic's minutiae

struct Point {
  float x, y, theta;  // the prepared frame: 500 ppi, y up
  int seen;
  std::size_t order;
};

// The rigid transform that lays a's paired minutiae closest to b's (least squares).
struct Fit {
  float c = 1, s = 0, ax = 0, ay = 0, bx = 0, by = 0;
};

Fit FitPairs(const Prepared::Data& a, const Prepared::Data& b,
             const std::vector<MatchPair>& pairs) {
  Fit f;
  float sw = 0;
  for (const MatchPair& p : pairs) {
    sw += p.sim;
    f.ax += p.sim * a.x[p.a];
    f.ay += p.sim * a.y[p.a];
    f.bx += p.sim * b.x[p.b];
    f.by += p.sim * b.y[p.b];
  }
  f.ax /= sw;
  f.ay /= sw;
  f.bx /= sw;
  f.by /= sw;
  float sc = 0, ss = 0;
  for (const MatchPair& p : pairs) {
    const float dax = a.x[p.a] - f.ax, day = a.y[p.a] - f.ay;
    const float dbx = b.x[p.b] - f.bx, dby = b.y[p.b] - f.by;
    sc += p.sim * (dax * dbx + day * dby);
    ss += p.sim * (dax * dby - day * dbx);
  }
  const float norm = std::hypot(sc, ss);
  if (norm > 0) {
    f.c = sc / norm;
    f.s = ss / norm;
  }
  return f;
}

}  // namespace

std::vector<Prepared::Data> PrepareFinger(const FingerTemplate& finger) {
  std::vector<Prepared::Data> out;
  out.reserve(finger.impressions.size() + 1);
  for (const Impression& impression : finger.impressions)
    out.push_back(PrepareImpression(impression));
  const std::size_t n = out.size();
  if (n < 2)
    return out;

  // How well each impression agrees with each other one.
  MatchScratch scratch;
  std::vector<float> raw(n * n, 0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      raw[i * n + j] = raw[j * n + i] = RawSimilarity(out[i], out[j], scratch);
  std::size_t ref = 0;
  float bestSum = -1;
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0;
    for (std::size_t j = 0; j < n; ++j)
      sum += raw[i * n + j];
    if (sum > bestSum) {
      bestSum = sum;
      ref = i;
    }
  }
  const Prepared::Data& r = out[ref];
  std::vector<Point> mosaic;
  for (std::size_t m = 0; m < r.Minutiae(); ++m)
    mosaic.push_back({r.x[m], r.y[m], r.theta[m], 1, mosaic.size()});
  // The others, the best aligned first.
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < n; ++i)
    if (i != ref && ScoreFromRaw(raw[i * n + ref]) >= kMosaicScore)
      others.push_back(i);
  if (others.empty())
    return out;
  std::stable_sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) {
    return raw[a * n + ref] > raw[b * n + ref];
  });
  const std::size_t own = mosaic.size();
  for (std::size_t i : others) {
    const Prepared::Data& d = out[i];
    const MatchDetail detail = MatchDetailed(d, r);
    if (detail.pairs.size() < 3)
      continue;
    const Fit f = FitPairs(d, r, detail.pairs);
    const float turn = std::atan2(f.s, f.c);
    for (std::size_t m = 0; m < d.Minutiae(); ++m) {
      const float dx = d.x[m] - f.ax, dy = d.y[m] - f.ay;
      const Point p{f.c * dx - f.s * dy + f.bx, f.s * dx + f.c * dy + f.by,
                    WrapAngle(d.theta[m] + turn), 1, mosaic.size()};
      bool known = false;
      for (std::size_t k = 0; k < own && !known; ++k) {
        Point& q = mosaic[k];
        if (std::hypot(q.x - p.x, q.y - p.y) <= kSamePlace &&
            std::abs(WrapAngle(q.theta - p.theta)) <= kSameDirection) {
          ++q.seen;
          known = true;
        }
      }
      for (std::size_t k = own; k < mosaic.size() && !known; ++k) {
        Point& q = mosaic[k];
        if (std::hypot(q.x - p.x, q.y - p.y) <= kSamePlace &&
            std::abs(WrapAngle(q.theta - p.theta)) <= kSameDirection) {
          ++q.seen;
          known = true;
        }
      }
      // Where the reference saw the finger, its own minutiae stand: only new ground is added.
      float outside = r.edgeC.empty() ? 1e9f : -1e9f;
      for (std::size_t e = 0; e < r.edgeC.size(); ++e)
        outside = std::max(outside, r.edgeNx[e] * p.x + r.edgeNy[e] * p.y + r.edgeC[e]);
      if (!known && outside > kNewGround)
        mosaic.push_back(p);
    }
  }
  if (mosaic.size() == own)
    return out;
  std::stable_sort(mosaic.begin(), mosaic.end(),
                   [](const Point& a, const Point& b) { return a.seen > b.seen; });
  if (mosaic.size() > kMaxMinutiae)
    mosaic.resize(kMaxMinutiae);
  std::stable_sort(mosaic.begin(), mosaic.end(),
                   [](const Point& a, const Point& b) { return a.order < b.order; });

  // Back to an impression (pixels, y down, at 500 ppi) so it is prepared like any other.
  float minX = mosaic[0].x, maxX = mosaic[0].x, minY = mosaic[0].y, maxY = mosaic[0].y;
  for (const Point& p : mosaic) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  Impression merged;
  merged.resolution = static_cast<std::uint16_t>(std::lround(kMatchPpcm));
  merged.width = static_cast<std::uint16_t>(std::ceil(maxX - minX + 2 * kMargin));
  merged.height = static_cast<std::uint16_t>(std::ceil(maxY - minY + 2 * kMargin));
  for (const Point& p : mosaic) {
    Minutia m;
    m.x = static_cast<std::uint16_t>(std::lround(p.x - minX + kMargin));
    m.y = static_cast<std::uint16_t>(std::lround(maxY - p.y + kMargin));
    long a = std::lround(p.theta * 256 / (2 * kPi)) % 256;
    m.angle = static_cast<std::uint8_t>(a < 0 ? a + 256 : a);
    m.type = MinutiaType::kOther;
    merged.minutiae.push_back(m);
  }
  out.push_back(PrepareImpression(merged));
  return out;
}

}  // namespace wyn::engine
