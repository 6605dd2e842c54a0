// Minutiae detection and filtering (see image_minutiae.h).
#include "image_minutiae.h"

#include <algorithm>
#include <cmath>

#include "image_skeleton.h"

namespace wyn::engine::detail {
namespace {

// Turns a skeleton into a quality-sorted list of minutiae in two stages. A pixel scan first traces
// the branches at each end or fork, using the angle helpers here to settle one direction, and
// scores the point. A pairwise pass over the finished list then marks points to drop, so it must
// run after the scan has found them all. Survivors are sorted before the list is cut to the limit.
constexpr float kTwoPi = static_cast<float>(2 * kPi);

// fmod keeps the sign of its input, so a negative remainder needs one full turn added: -pi/2
// becomes 3pi/2.
float Wrap(float a) {
  a = std::fmod(a, kTwoPi);
  return a < 0 ? a + kTwoPi : a;
}

// Smallest absolute difference of two directions, [0, pi].
float DirectionGap(float a, float b) {
  // Handles the wrap at zero: 0.1 and 6.2 differ by 6.1, which gives a gap of about 0.18.
  const float d = std::fmod(std::abs(a - b), kTwoPi);
  return std::min(d, kTwoPi - d);
}

// A unit vector from (x, y) towards the mean of the far half of a trace.
bool Heading(const Trace& t, Point from, float& dx, float& dy) {
  if (t.path.size() < 3)
    return false;
  float sx = 0, sy = 0;
  // Pixels next to the start only give coarse angles, so a path of 7 points sums offsets from
  // points 3 to 6.
  const std::size_t begin = t.path.size() / 2;
  for (std::size_t i = begin; i < t.path.size(); ++i) {
    sx += static_cast<float>(t.path[i].x - from.x);
    sy += static_cast<float>(t.path[i].y - from.y);
  }
  const float n = std::hypot(sx, sy);
  if (n < 1e-3f)
    return false;
  dx = sx / n;
  dy = sy / n;
  return true;
}

}  // namespace

// All four pointers must be set and their planes must cover the skeleton, as they are read at the
// same (x, y). The period must be above zero because it divides the border distance.
std::vector<Candidate> FindMinutiae(const MinutiaeInputs& in, std::size_t limit) {
  const Plane<std::uint8_t>& skel = *in.skeleton;
  const float period = in.period;
  const int reach = std::max(4, static_cast<int>(std::lround(period)));
  const float margin = period * 1.0f;
  std::vector<Candidate> found;
  for (int y = 1; y < skel.height - 1; ++y)
    for (int x = 1; x < skel.width - 1; ++x) {
      if (!skel.at(x, y))
        continue;
      const int cn = CrossingNumber(skel, x, y);
      if (cn != 1 && cn != 3)
        continue;
      const float border = in.borderDistance->at(x, y);
      if (border < margin)
        continue;
      const Point p{x, y};
      const auto starts = BranchStarts(skel, x, y);
      float dx = 0, dy = 0;
      if (cn == 1) {
        if (starts.size() != 1)
          continue;
        const Trace t = Follow(skel, p, starts[0], reach);
        if (t.stop == 1 && t.path.size() < static_cast<std::size_t>(reach))
          continue;  // a speck too short to be a ridge
        if (!Heading(t, p, dx, dy))
          continue;
      } else {
        // The three-element arrays below rely on exactly three starts.
        if (starts.size() != 3)
          continue;
        float vx[3], vy[3];
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i)
          ok = Heading(Follow(skel, p, starts[i], reach), p, vx[i], vy[i]);
        if (!ok)
          continue;
        // The stem is the branch that agrees least with the other two.
        int stem = 0;
        float worst = 1e9f;
        for (int i = 0; i < 3; ++i) {
          const int a = (i + 1) % 3, b = (i + 2) % 3;
          // Sum of two dot products. For branches at 0, 150 and 210 degrees the sums are about
          // -1.73, -0.37 and -0.37, so the first is the stem.
          const float agree = vx[i] * vx[a] + vy[i] * vy[a] + vx[i] * vx[b] + vy[i] * vy[b];
          if (agree < worst) {
            worst = agree;
            stem = i;
          }
        }
        const int a = (stem + 1) % 3, b = (stem + 2) % 3;
        dx = vx[a] + vx[b] - vx[stem];
        dy = vy[a] + vy[b] - vy[stem];
        const float n = std::hypot(dx, dy);
        if (n < 1e-3f)
          continue;
        dx /= n;
        dy /= n;
      }
      float direction = Wrap(std::atan2(dy, dx));
      // The smoothed orientation is steadier than a short trace; use it when they agree.
      const float ridge = in.field->angle.at(x, y);
      // The field's angle has no sense of forward, so both ends are tried. With ridge 0.2 and a
      // traced 3.2, the second matches and gives 3.34; if neither is within 30 degrees, the traced
      // direction stays.
      for (float candidate : {ridge, ridge + static_cast<float>(kPi)})
        if (DirectionGap(candidate, direction) < static_cast<float>(kPi) / 6) {
          direction = Wrap(candidate);
          break;
        }
      Candidate c;
      c.x = static_cast<float>(x);
      c.y = static_cast<float>(y);
      c.direction = direction;
      c.fork = cn == 3;
      const float coherence = in.field->coherence.at(x, y);
      const float strength = std::min(1.0f, in.strength->at(x, y) / 0.7f);
      const float edge = std::min(1.0f, border / (3 * period));
      // Coherence 0.6, strength 0.5 and a border one period away give 0.78 * 0.5 * 0.67, about
      // 0.26.
      c.quality = std::clamp(coherence * 1.3f, 0.0f, 1.0f) * strength * (0.5f + 0.5f * edge);
      found.push_back(c);
    }

  // Pairwise filters: every minutia involved in a suspicious pair or cluster is dropped.
  std::vector<char> drop(found.size(), 0);
  const float close = 0.5f * period, broken = 1.6f * period, cluster = 1.2f * period;
  std::vector<int> neighbours(found.size(), 0);
  for (std::size_t i = 0; i < found.size(); ++i)
    for (std::size_t j = i + 1; j < found.size(); ++j) {
      const Candidate &a = found[i], &b = found[j];
      const float ddx = b.x - a.x, ddy = b.y - a.y;
      // `broken` is the largest of the three radii, so this cheap test loses no pair.
      if (std::abs(ddx) > broken || std::abs(ddy) > broken)
        continue;
      const float d = std::hypot(ddx, ddy);
      if (d < cluster) {
        // Counted before the closeness test, so pairs dropped there still add to the cluster
        // counts.
        ++neighbours[i];
        ++neighbours[j];
      }
      if (d < close) {
        drop[i] = drop[j] = 1;
        continue;
      }
      if (!a.fork && !b.fork && d < broken) {
        // A broken ridge: two endings pointing away from each other along the line joining them.
        const float join = std::atan2(ddy, ddx);
        if (DirectionGap(a.direction, b.direction) > 2.3f &&
            DirectionGap(a.direction, join + static_cast<float>(kPi)) < 0.8f)
          drop[i] = drop[j] = 1;
      }
    }
  std::vector<Candidate> kept;
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!drop[i] && neighbours[i] < 3)
      kept.push_back(found[i]);
  // Stable, so equal qualities keep scan order and the cut below is repeatable.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.quality > b.quality; });
  if (kept.size() > limit)
    kept.resize(limit);
  return kept;
}

}  // namespace wyn::engine::detail
