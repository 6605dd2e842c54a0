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

// Measured (engine/CALIBRATION.md): at `raw`, the share of impostor comparisons scoring at least
// raw is 10^(-score/10), on the set where that share is highest; the last point continues the
// measured tail along a straight line fitted to its last five points. Strictly increasing in
// both columns.
constexpr std::array<Point, 15> kTable{{
    {0.000, 0.0},
    {0.319, 2.5},
    {0.495, 5.0},
    {0.665, 7.5},
    {0.826, 10.0},
    {0.991, 12.5},
    {1.151, 15.0},
    {1.322, 17.5},
    {1.464, 20.0},
    {1.632, 22.5},
    {1.845, 25.0},
    {2.081, 27.5},
    {2.218, 30.0},
    {2.393, 32.5},
    {4.499, 60.0},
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
