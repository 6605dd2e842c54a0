// Binarisation, thinning, skeleton walking and cleaning (see image_skeleton.h).
#include "image_skeleton.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace wyn::engine::detail {
namespace {

// Ring order: E, SE, S, SW, W, NW, N, NE (clockwise on the image, consecutive ones adjacent).
constexpr int kRingX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
// Even indices are the 4-neighbours and odd ones the diagonals; BranchStarts and Follow rely on
// that parity, and Ring hard-codes the same order in its shifts.
constexpr int kRingY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Answers for all 256 neighbourhoods, indexed by the byte from Ring, where bit k is set when ring
// neighbour k is set.
struct Tables {
  std::array<std::uint8_t, 256> count{}, transitions{}, pieces{}, zs1{}, zs2{};
};

Tables MakeTables() {
  Tables t;
  for (int bits = 0; bits < 256; ++bits) {
    // The mask wraps the index, so on(8) reads E again and the pair NE to E is compared like the
    // others.
    auto on = [&](int k) { return (bits >> (k & 7)) & 1; };
    int count = 0, trans = 0;
    for (int k = 0; k < 8; ++k) {
      count += on(k);
      trans += !on(k) && on(k + 1);
    }
    // Pieces: 8-connected groups of set neighbours (any two within one pixel of each other).
    int label[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Pieces can be fewer than transitions: with only E and S set there are two transitions, but
    // the two pixels touch diagonally, so they form one piece.
    int pieces = 0;
    for (int k = 0; k < 8; ++k) {
      if (!on(k) || label[k] >= 0)
        continue;
      label[k] = pieces;
      bool grew = true;
      while (grew) {
        grew = false;
        for (int a = 0; a < 8; ++a)
          for (int b = 0; b < 8; ++b)
            if (on(a) && on(b) && label[a] == pieces && label[b] < 0 &&
                std::abs(kRingX[a] - kRingX[b]) <= 1 && std::abs(kRingY[a] - kRingY[b]) <= 1) {
              label[b] = pieces;
              grew = true;
            }
      }
      ++pieces;
    }
    t.count[bits] = static_cast<std::uint8_t>(count);
    t.transitions[bits] = static_cast<std::uint8_t>(trans);
    t.pieces[bits] = static_cast<std::uint8_t>(pieces);
    const int e = on(0), s = on(2), w = on(4), n = on(6);
    // One transition means the neighbours form a single run, so removal cannot split them; at
    // least two neighbours keeps line ends from being eaten, and at most six keeps pixels deep
    // inside a ridge.
    const bool base = count >= 2 && count <= 6 && trans == 1;
    // The two passes peel opposite sides: this one needs E or S unset, or both N and W unset, and
    // zs2 mirrors it. A two-pixel-wide line would vanish if both sides went at once.
    t.zs1[bits] = base && !(n && e && s) && !(e && s && w);
    t.zs2[bits] = base && !(n && e && w) && !(n && s && w);
  }
  return t;
}

const Tables& Lut() {
  static const Tables tables = MakeTables();  // immutable after its thread-safe initialisation
  return tables;
}

// Packs the eight neighbours into the index for Tables. Neighbours outside the plane count as
// unset, so the slow path below serves the frame and the fast path needs no bounds checks.
int Ring(const Plane<std::uint8_t>& p, int x, int y) {
  if (x > 0 && y > 0 && x < p.width - 1 && y < p.height - 1) {
    const std::uint8_t* up = p.row(y - 1) + x;
    const std::uint8_t* mid = p.row(y) + x;
    const std::uint8_t* down = p.row(y + 1) + x;
    return (mid[1] != 0) | (down[1] != 0) << 1 | (down[0] != 0) << 2 | (down[-1] != 0) << 3 |
           (mid[-1] != 0) << 4 | (up[-1] != 0) << 5 | (up[0] != 0) << 6 | (up[1] != 0) << 7;
  }
  int bits = 0;
  for (int k = 0; k < 8; ++k) {
    const int nx = x + kRingX[k], ny = y + kRingY[k];
    if (p.inside(nx, ny) && p.at(nx, ny))
      bits |= 1 << k;
  }
  return bits;
}

// Flips components of `value` (4-connected) smaller than `minArea` to the other value. Works on
// runs of a row rather than on pixels: runs that overlap a run of the row above join its
// component (union-find), so each pixel is read once.
void DropSmall(Plane<std::uint8_t>& b, std::uint8_t value, int minArea) {
  struct Run {
    int y, x0, x1;  // [x0, x1)
  };
  std::vector<Run> runs;
  // The extra last entry lets the runs of row y be read as rowStart[y] up to rowStart[y + 1] for
  // the last row too.
  std::vector<int> rowStart(static_cast<std::size_t>(b.height) + 1, 0);
  for (int y = 0; y < b.height; ++y) {
    rowStart[y] = static_cast<int>(runs.size());
    const std::uint8_t* r = b.row(y);
    for (int x = 0; x < b.width;) {
      if (r[x] != value) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < b.width && r[x] == value)
        ++x;
      runs.push_back({y, x0, x});
    }
  }
  rowStart[b.height] = static_cast<int>(runs.size());
  std::vector<int> parent(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    parent[i] = static_cast<int>(i);
  auto find = [&](int i) {
    // Path halving: each step points a run at its grandparent, which keeps later lookups short.
    while (parent[i] != i)
      i = parent[i] = parent[parent[i]];
    return i;
  };
  for (int y = 1; y < b.height; ++y) {
    int j = rowStart[y - 1];
    for (int i = rowStart[y]; i < rowStart[y + 1]; ++i) {
      // Runs in a row are sorted by x, so an upper run ending at or before this one's start cannot
      // meet later ones either. With half-open ends, [2,5) above [5,8) touches only diagonally and
      // stays separate.
      while (j < rowStart[y] && runs[j].x1 <= runs[i].x0)
        ++j;
      // A second index is used because one upper run may also overlap the next run of this row, so
      // j must not move past it.
      for (int k = j; k < rowStart[y] && runs[k].x0 < runs[i].x1; ++k) {
        const int a = find(i), c = find(k);
        if (a != c)
          parent[std::max(a, c)] = std::min(a, c);
      }
    }
  }
  // Areas are summed at the component's root and are complete before the first flip, so flipping
  // cannot influence which components count as small.
  std::vector<int> area(runs.size(), 0);
  for (std::size_t i = 0; i < runs.size(); ++i)
    area[find(static_cast<int>(i))] += runs[i].x1 - runs[i].x0;
  const auto flipped = static_cast<std::uint8_t>(!value);
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (area[find(static_cast<int>(i))] < minArea)
      std::fill(b.row(runs[i].y) + runs[i].x0, b.row(runs[i].y) + runs[i].x1, flipped);
}

// Clears path[from, to), with `to` clipped to the path's length; callers pass size() - 1 to spare
// the pixel where the walk stopped.
void Erase(Plane<std::uint8_t>& s, const std::vector<Point>& path, std::size_t from,
           std::size_t to) {
  for (std::size_t i = from; i < to && i < path.size(); ++i)
    s.at(path[i].x, path[i].y) = 0;
}

}  // namespace

Plane<std::uint8_t> Binarise(const Plane<float>& enhanced, const Plane<std::uint8_t>& mask,
                             float period) {
  Plane<std::uint8_t> b(enhanced.width, enhanced.height);
  for (std::size_t i = 0; i < b.data.size(); ++i)
    b.data[i] = mask.data[i] && enhanced.data[i] > 0;
  // Holes are filled first, so the filled pixels count towards the ridge area tested next. With a
  // period of 9, holes under 20 pixels are filled, then ridge pieces under 40 are dropped.
  DropSmall(b, 0, static_cast<int>(0.25f * period * period));
  DropSmall(b, 1, static_cast<int>(0.5f * period * period));
  return b;
}

void Thin(Plane<std::uint8_t>& ridges) {
  const Tables& lut = Lut();
  // Only ridge pixels can be removed: keep a list of them and shrink it as they go. Pixels on the
  // image's frame are kept apart, so the others read their neighbours by offset alone.
  const int w = ridges.width;
  std::vector<int> alive, frame, doomed;
  for (int y = 0; y < ridges.height; ++y)
    for (int x = 0; x < w; ++x)
      if (ridges.at(x, y))
        (x > 0 && y > 0 && x < w - 1 && y < ridges.height - 1 ? alive : frame).push_back(y * w + x);
  const std::uint8_t* d = ridges.data.data();
  // Same bit order as Ring, but valid only for pixels off the frame, since it reads all eight
  // neighbours unchecked.
  auto inner = [&](int p) {
    const std::uint8_t* up = d + p - w;
    const std::uint8_t* mid = d + p;
    const std::uint8_t* down = d + p + w;
    return (mid[1] != 0) | (down[1] != 0) << 1 | (down[0] != 0) << 2 | (down[-1] != 0) << 3 |
           (mid[-1] != 0) << 4 | (up[-1] != 0) << 5 | (up[0] != 0) << 6 | (up[1] != 0) << 7;
  };
  // Repeats both passes until a full round removes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      // Pixels are collected first and cleared together, so every decision in a pass sees the same
      // image and the result does not depend on list order.
      doomed.clear();
      const auto& table = pass == 0 ? lut.zs1 : lut.zs2;
      for (int p : alive)
        if (table[inner(p)])
          doomed.push_back(p);
      for (int p : frame)
        if (table[Ring(ridges, p % w, p / w)])
          doomed.push_back(p);
      for (int p : doomed)
        ridges.data[p] = 0;
      if (!doomed.empty()) {
        changed = true;
        std::erase_if(alive, [&](int p) { return ridges.data[p] == 0; });
        std::erase_if(frame, [&](int p) { return ridges.data[p] == 0; });
      }
    }
  }
  RemoveRedundant(ridges);
}

// Works in place, so each test sees the removals made before it; deciding on a stale copy could
// delete two pixels that each relied on the other. Pixels with fewer than two neighbours stay,
// which preserves endings, and a full ring stays because removal would open a hole.
void RemoveRedundant(Plane<std::uint8_t>& skeleton) {
  const Tables& lut = Lut();
  for (int y = 0; y < skeleton.height; ++y)
    for (int x = 0; x < skeleton.width; ++x) {
      if (!skeleton.at(x, y))
        continue;
      const int bits = Ring(skeleton, x, y);
      if (lut.count[bits] >= 2 && lut.pieces[bits] == 1 && lut.count[bits] < 8)
        skeleton.at(x, y) = 0;
    }
}

// Does not look at the pixel itself. An isolated pixel and one with all eight neighbours set both
// give 0.
int CrossingNumber(const Plane<std::uint8_t>& skeleton, int x, int y) {
  return Lut().transitions[Ring(skeleton, x, y)];
}

std::vector<Point> BranchStarts(const Plane<std::uint8_t>& skeleton, int x, int y) {
  const int bits = Ring(skeleton, x, y);
  std::vector<Point> starts;
  if (bits == 0)
    return starts;
  // A full ring has no unset position, which the search for k0 below depends on finding.
  if (bits == 255)
    return starts;
  // Walk each run of set neighbours; prefer its 4-neighbour (even ring index) as the start.
  int k0 = 0;
  while ((bits >> k0) & 1)
    ++k0;  // an unset position to begin from
  for (int i = 1; i <= 8; ++i) {
    const int k = (k0 + i) & 7;
    if (!((bits >> k) & 1))
      continue;
    const int prev = (k + 7) & 7;
    if ((bits >> prev) & 1)
      continue;  // not the first of its run
    // For the run NE, E, SE the walk starts at 7, reaches 8, which wraps to 0, and picks E. A lone
    // diagonal neighbour remains its own start.
    int best = k;
    for (int j = k; (bits >> (j & 7)) & 1; ++j) {
      if ((j & 7) % 2 == 0) {
        best = j & 7;
        break;
      }
      if (j - k > 8)
        break;
    }
    starts.push_back({x + kRingX[best], y + kRingY[best]});
  }
  return starts;
}

// The pixel where the walk stops is the last one in the path. `stop` stays 0 when the steps run
// out or no next pixel qualifies, so callers can tell an unfinished walk from a minutia.
Trace Follow(const Plane<std::uint8_t>& skeleton, Point start, Point first, int steps) {
  Trace t;
  Point prev = start, cur = first;
  for (int i = 0; i < steps; ++i) {
    t.path.push_back(cur);
    const int cn = CrossingNumber(skeleton, cur.x, cur.y);
    if (cn != 2) {
      t.stop = cn;
      return t;
    }
    // Next: a neighbour that is neither where we came from nor next to it, 4-neighbours first.
    Point next{-1, -1};
    for (int pref = 0; pref < 2 && next.x < 0; ++pref)
      for (int k = pref; k < 8; k += 2) {
        const Point c{cur.x + kRingX[k], cur.y + kRingY[k]};
        if (!skeleton.inside(c.x, c.y) || !skeleton.at(c.x, c.y))
          continue;
        // Also rules out prev itself, whose distance is zero.
        if (std::abs(c.x - prev.x) <= 1 && std::abs(c.y - prev.y) <= 1)
          continue;
        // Keeps a walk round a small loop from stepping back beside its start; the first steps are
        // exempt because they are naturally close to it.
        if (std::abs(c.x - start.x) <= 1 && std::abs(c.y - start.y) <= 1 && i > 2)
          continue;
        next = c;
        break;
      }
    if (next.x < 0)
      return t;
    prev = cur;
    cur = next;
  }
  return t;
}

void CleanSkeleton(Plane<std::uint8_t>& skeleton, const Plane<float>& orientation, float period) {
  // For a period of 9 the limits are 9, 14 and 11 pixels, counted as path length without the
  // starting pixel.
  const int spur = static_cast<int>(period * 1.0f);
  const int island = static_cast<int>(period * 1.6f);
  const int bridge = static_cast<int>(period * 1.3f);
  // A second round catches endings and forks that only appear, or change kind, once the first has
  // erased something.
  for (int round = 0; round < 2; ++round) {
    std::vector<Point> endings, forks;
    for (int y = 0; y < skeleton.height; ++y)
      for (int x = 0; x < skeleton.width; ++x)
        if (skeleton.at(x, y)) {
          const int cn = CrossingNumber(skeleton, x, y);
          if (cn == 1)
            endings.push_back({x, y});
          else if (cn == 3)
            forks.push_back({x, y});
        }
    for (const Point& e : endings) {
      // The list was made before any erasing. When an island goes, its other ending is still
      // listed and must be skipped here.
      if (!skeleton.at(e.x, e.y) || CrossingNumber(skeleton, e.x, e.y) != 1)
        continue;
      const auto starts = BranchStarts(skeleton, e.x, e.y);
      if (starts.empty())
        continue;
      // The island limit exceeds the spur limit, so one walk serves both tests.
      const Trace t = Follow(skeleton, e, starts[0], island + 1);
      const int len = static_cast<int>(t.path.size());
      // A spur is erased up to but not including the fork, which belongs to the ridge that stays.
      // An island goes entirely; its first ending is cleared separately because the path leaves it
      // out.
      if (t.stop >= 3 && len <= spur) {
        skeleton.at(e.x, e.y) = 0;
        Erase(skeleton, t.path, 0, t.path.size() - 1);
      } else if (t.stop == 1 && len <= island) {
        skeleton.at(e.x, e.y) = 0;
        Erase(skeleton, t.path, 0, t.path.size());
      }
    }
    for (const Point& f : forks) {
      if (!skeleton.at(f.x, f.y) || CrossingNumber(skeleton, f.x, f.y) < 3)
        continue;
      for (const Point& s : BranchStarts(skeleton, f.x, f.y)) {
        // The starts were computed before this loop, so erasing an earlier branch may have removed
        // this one.
        if (!skeleton.at(s.x, s.y))
          continue;
        const Trace t = Follow(skeleton, f, s, bridge + 1);
        if (t.stop < 3 || static_cast<int>(t.path.size()) > bridge)
          continue;
        // A bridge crosses the valley: its chord runs across the ridge orientation.
        const Point end = t.path.back();
        const float chord =
            std::atan2(static_cast<float>(end.y - f.y), static_cast<float>(end.x - f.x));
        const float ridge = orientation.at(f.x, f.y);
        // Orientations have no direction, so the difference is folded into 0 to pi/2: a chord at
        // 3.0 and a ridge at 0.1 differ by 2.9, which becomes about 0.24. Above 40 degrees the
        // branch counts as a bridge.
        float diff = std::fmod(std::abs(chord - ridge), static_cast<float>(kPi));
        diff = std::min(diff, static_cast<float>(kPi) - diff);
        if (diff > static_cast<float>(kPi) / 4.5f)
          Erase(skeleton, t.path, 0, t.path.size() - 1);
      }
    }
    // Erased branches can leave corner pixels at former forks; removing them keeps the crossing
    // numbers meaningful for the next round and for the caller.
    RemoveRedundant(skeleton);
  }
}

}  // namespace wyn::engine::detail
