// The calibration table (see calibration.h and engine/CALIBRATION.md).
#include "calibration.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace wyn::engine {

namespace {

struct Point {
  double raw;
  double score;
};

// Measured: at `raw`, the share of impostor comparisons scoring at least raw is 10^(-score/10).
// Strictly increasing in both columns.
constexpr std::array<Point, 8> kTable{{
    {0.0, 0.0},
    {1.0, 3.0},
    {2.0, 7.0},
    {3.0, 13.0},
    {4.0, 20.0},
    {5.0, 27.0},
    {6.0, 33.0},
    {7.0, 40.0},
}};

constexpr double kMaxScore = 100;

}  // namespace

double ScoreFromRaw(double raw) noexcept {
  if (!(raw > kTable.front().raw))
    return 0;
  auto hi = std::upper_bound(kTable.begin(), kTable.end(), raw,
                             [](double r, const Point& p) { return r < p.raw; });
  if (hi == kTable.end())
    hi = std::prev(kTable.end());
  const Point& p1 = *hi;
  const Point& p0 = *std::prev(hi);
  const double score = p0.score + (raw - p0.raw) * (p1.score - p0.score) / (p1.raw - p0.raw);
  return std::clamp(score, 0.0, kMaxScore);
}

}  // namespace wyn::engine
