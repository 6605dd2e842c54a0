// The comparison of two prepared impressions (see match.h) and the public Compare functions.
#include "match.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>

#include "angles.h"
#include "calibration.h"

namespace wyn::engine {

namespace {

using namespace cylinder;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * kPi;

// Stage 1.
constexpr float kMaxRotation = kPi / 3;  // fingers never turn further on a reader
constexpr int kMinCommonCells = 30;      // of the 52 cells inside the circle
constexpr float kMinSim = 0.4f;          // pairs below this are not worth ranking
// Stage 2 and 3.
constexpr std::size_t kTopPairs = 64;
constexpr std::size_t kSeeds = 8;
constexpr float kTolBase = 12;        // pixels at the seed
constexpr float kTolSlope = 0.15f;    // and this share of the distance from the seed
constexpr float kAngleTol = kPi / 7;  // about 26 degrees
// The score's normalisation.
constexpr float kHullSlack = 10;  // pixels: a minutia this far outside the other's hull is in
constexpr float kMinOverlap = 8;  // cylinders: fewer in common is not enough to say much

struct SqrtTable {
  std::array<float, kSections * 64 + 1> v{};
  SqrtTable() {
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = std::sqrt(static_cast<float>(i));
  }
};
const SqrtTable kSqrt;

[[gnu::always_inline]] inline float LocalSim(const std::uint64_t* a, const std::uint64_t* b) {
  const std::uint64_t m = a[0] & b[0];
  if (std::popcount(m) < kMinCommonCells)
    return 0;
  int na = 0, nb = 0, nd = 0;
  // Unrolled: the band count is small and fixed.
#pragma GCC unroll 8
  for (int k = 1; k < kWords; ++k) {
    const std::uint64_t x = a[k] & m, y = b[k] & m;
    na += std::popcount(x);
    nb += std::popcount(y);
    nd += std::popcount(x ^ y);
  }
  if (na + nb == 0)
    return 0;
  return 1 - kSqrt.v[nd] / (kSqrt.v[na] + kSqrt.v[nb]);
}

// A candidate pair packed so that sorting keys in falling order ranks by similarity, then by
// cylinder indices: similarity in the top 18 bits, then 127 - i and 127 - j.
constexpr std::uint32_t kSimScale = (1u << 18) - 1;
constexpr std::uint32_t kMinKey = static_cast<std::uint32_t>(kMinSim * kSimScale) << 14;
static_assert(kMaxMinutiae <= 128);
float KeySim(std::uint32_t key) {
  return static_cast<float>(key >> 14) / kSimScale;
}
unsigned KeyI(std::uint32_t key) {
  return 127 - (key >> 7 & 127);
}
unsigned KeyJ(std::uint32_t key) {
  return 127 - (key & 127);
}

// The local similarities of a's cylinders with b's cylinders [from, to), kept when at least
// kMinSim; returns the end of what it wrote.
[[gnu::always_inline]] inline std::uint32_t* SimsRun(const std::uint64_t* ca, std::uint32_t i,
                                                     const Prepared::Data& b, std::size_t from,
                                                     std::size_t to, std::uint32_t* out) {
  for (std::size_t j = from; j < to; ++j) {
    const float s = LocalSim(ca, b.Cylinder(j));
    const std::uint32_t key = static_cast<std::uint32_t>(s * kSimScale) << 14 | (127 - i) << 7 |
                              (127 - static_cast<std::uint32_t>(j));
    *out = key;
    out += key >= kMinKey;  // no branch: the outcome is a coin toss
  }
  return out;
}

[[gnu::always_inline]] inline std::size_t LocalSimsImpl(const Prepared::Data& a,
                                                        const Prepared::Data& b,
                                                        std::uint32_t* out) {
  std::uint32_t* const begin = out;
  const std::size_t na = a.Cylinders(), nb = b.Cylinders();
  const float* tb = b.cylTheta.data();
  // b's cylinders are in order of direction: those within the rotation gate are one run, or two
  // where the gate wraps around.
  for (std::size_t i = 0; i < na; ++i) {
    const std::uint64_t* ca = a.Cylinder(i);
    const auto ui = static_cast<std::uint32_t>(i);
    float lo = a.cylTheta[i] - kMaxRotation, hi = a.cylTheta[i] + kMaxRotation;
    auto first = [&](float t) {
      return static_cast<std::size_t>(std::lower_bound(tb, tb + nb, t) - tb);
    };
    auto last = [&](float t) {
      return static_cast<std::size_t>(std::upper_bound(tb, tb + nb, t) - tb);
    };
    if (lo < 0) {
      out = SimsRun(ca, ui, b, 0, last(hi), out);
      out = SimsRun(ca, ui, b, std::max(last(hi), first(lo + kTwoPi)), nb, out);
    } else if (hi >= kTwoPi) {
      out = SimsRun(ca, ui, b, 0, std::min(first(lo), last(hi - kTwoPi)), out);
      out = SimsRun(ca, ui, b, first(lo), nb, out);
    } else {
      out = SimsRun(ca, ui, b, first(lo), last(hi), out);
    }
  }
  return static_cast<std::size_t>(out - begin);
}

using LocalSimsFn = std::size_t (*)(const Prepared::Data&, const Prepared::Data&, std::uint32_t*);

std::size_t LocalSimsPortable(const Prepared::Data& a, const Prepared::Data& b,
                              std::uint32_t* out) {
  return LocalSimsImpl(a, b, out);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop built for processors with a population count instruction, chosen at run time.
[[gnu::target("popcnt")]] std::size_t LocalSimsPopcnt(const Prepared::Data& a,
                                                      const Prepared::Data& b, std::uint32_t* out) {
  return LocalSimsImpl(a, b, out);
}
LocalSimsFn PickLocalSims() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") ? LocalSimsPopcnt : LocalSimsPortable;
}
#else
LocalSimsFn PickLocalSims() {
  return LocalSimsPortable;
}
#endif

const LocalSimsFn kLocalSims = PickLocalSims();

// Whether (x, y) lies inside d's hull, or within kHullSlack of its edges.
bool InsideHull(const Prepared::Data& d, float x, float y) {
  const std::size_t h = d.edgeC.size();
  if (h == 0)
    return false;
  for (std::size_t i = 0; i < h; ++i)
    if (d.edgeNx[i] * x + d.edgeNy[i] * y + d.edgeC[i] > kHullSlack)
      return false;
  return true;
}

// Stages 1-3. Fills `detail` when not null.
float Match(const Prepared::Data& a, const Prepared::Data& b, MatchScratch& scratch,
            MatchDetail* detail) {
  if (a.Cylinders() == 0 || b.Cylinders() == 0)
    return 0;
  auto& keys = scratch.keys;
  if (keys.size() < a.Cylinders() * b.Cylinders())
    keys.resize(a.Cylinders() * b.Cylinders());
  std::size_t n = kLocalSims(a, b, keys.data());
  if (n == 0)
    return 0;
  if (n > kTopPairs) {
    // Keep the top kTopPairs: a histogram of the keys' top bits finds the level that keeps at
    // least that many, which leaves only a few to sort.
    std::array<std::uint32_t, 256> histogram{};
    for (std::size_t k = 0; k < n; ++k)
      ++histogram[keys[k] >> 24];
    std::uint32_t level = 255, kept = histogram[255];
    while (kept < kTopPairs && level > 0)
      kept += histogram[--level];
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
      keys[m] = keys[k];
      m += (keys[k] >> 24) >= level;
    }
    n = m;
  }
  std::sort(keys.begin(), keys.begin() + n, std::greater<std::uint32_t>());
  n = std::min(n, kTopPairs);

  // The candidates' minutiae: positions, directions as unit vectors.
  std::array<float, kTopPairs> sim, pax, pay, pac, pas, pbx, pby, pbc, pbs, pat, pbt;
  std::array<std::uint16_t, kTopPairs> ma, mb;
  for (std::size_t k = 0; k < n; ++k) {
    sim[k] = KeySim(keys[k]);
    ma[k] = a.cylMinutia[KeyI(keys[k])];
    mb[k] = b.cylMinutia[KeyJ(keys[k])];
    pax[k] = a.x[ma[k]];
    pay[k] = a.y[ma[k]];
    pat[k] = a.theta[ma[k]];
    pac[k] = a.cosT[ma[k]];
    pas[k] = a.sinT[ma[k]];
    pbx[k] = b.x[mb[k]];
    pby[k] = b.y[mb[k]];
    pbt[k] = b.theta[mb[k]];
    pbc[k] = b.cosT[mb[k]];
    pbs[k] = b.sinT[mb[k]];
  }

  const float cosAngleTol = std::cos(kAngleTol);
  const float base2 = kTolBase * kTolBase, slope2 = kTolSlope * kTolSlope;
  float best = 0;
  std::size_t bestSeed = 0;
  std::array<std::uint8_t, kTopPairs> fits{};
  std::array<bool, kTopPairs> taken{}, bestTaken{}, explored{};
  const std::size_t seeds = std::min(kSeeds, n);
  for (std::size_t s = 0; s < seeds; ++s) {
    // A seed already taken under an earlier seed's alignment would give much the same set.
    if (explored[s])
      continue;
    // The rotation that turns a's seed minutia onto b's.
    const float c = pbc[s] * pac[s] + pbs[s] * pas[s];
    const float sn = pbs[s] * pac[s] - pbc[s] * pas[s];
    // Which candidates agree with the alignment (a loop without branches, which vectorises).
    for (std::size_t k = 0; k < n; ++k) {
      const float dx = pax[k] - pax[s], dy = pay[k] - pay[s];
      const float ex = c * dx - sn * dy + pbx[s] - pbx[k];
      const float ey = sn * dx + c * dy + pby[s] - pby[k];
      // The tolerance grows with the distance from the seed: skin stretches.
      const bool near = ex * ex + ey * ey <= base2 + slope2 * (dx * dx + dy * dy);
      // a's direction turned, against b's.
      const float rc = c * pac[k] - sn * pas[k], rs = sn * pac[k] + c * pas[k];
      const bool turned = rc * pbc[k] + rs * pbs[k] >= cosAngleTol;
      fits[k] = near & turned;
    }
    // One to one, in falling order of similarity.
    std::array<std::uint64_t, 2> usedA{}, usedB{};
    float sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      taken[k] = false;
      if (!fits[k])
        continue;
      const unsigned ia = ma[k], ib = mb[k];
      if ((usedA[ia >> 6] >> (ia & 63) & 1) || (usedB[ib >> 6] >> (ib & 63) & 1))
        continue;
      usedA[ia >> 6] |= std::uint64_t{1} << (ia & 63);
      usedB[ib >> 6] |= std::uint64_t{1} << (ib & 63);
      taken[k] = true;
      explored[k] = true;
      sum += sim[k];
    }
    if (sum > best) {
      best = sum;
      bestSeed = s;
      bestTaken = taken;
    }
  }
  // The weight of the pairs, squared, over the mean number of cylinders that lie where both
  // impressions saw the finger: many chance pairs between two busy impressions count for less
  // than as many pairs between sparse ones, and what one side never saw is not held against it.
  const float c = pbc[bestSeed] * pac[bestSeed] + pbs[bestSeed] * pas[bestSeed];
  const float sn = pbs[bestSeed] * pac[bestSeed] - pbc[bestSeed] * pas[bestSeed];
  std::size_t inA = 0, inB = 0;
  for (std::size_t i = 0; i < a.Cylinders(); ++i) {
    const unsigned m = a.cylMinutia[i];
    const float dx = a.x[m] - pax[bestSeed], dy = a.y[m] - pay[bestSeed];
    inA += InsideHull(b, c * dx - sn * dy + pbx[bestSeed], sn * dx + c * dy + pby[bestSeed]);
  }
  for (std::size_t j = 0; j < b.Cylinders(); ++j) {
    const unsigned m = b.cylMinutia[j];
    const float dx = b.x[m] - pbx[bestSeed], dy = b.y[m] - pby[bestSeed];
    inB += InsideHull(a, c * dx + sn * dy + pax[bestSeed], -sn * dx + c * dy + pay[bestSeed]);
  }
  const float overlap = std::max(kMinOverlap, (inA + inB) / 2.0f);
  const float raw = best * best / overlap;
  if (detail) {
    detail->raw = raw;
    detail->pairs.clear();
    for (std::size_t k = 0; k < n; ++k)
      if (bestTaken[k])
        detail->pairs.push_back({ma[k], mb[k], sim[k]});
    detail->rotation = WrapAngle(pbt[bestSeed] - pat[bestSeed]);
    detail->ax = pax[bestSeed];
    detail->ay = pay[bestSeed];
    detail->bx = pbx[bestSeed];
    detail->by = pby[bestSeed];
  }
  return raw;
}

// Whether a comes first in the canonical order of a pair (fewer cylinders first, then by
// contents), so that a comparison does not depend on the order of its arguments.
bool CanonicalFirst(const Prepared::Data& a, const Prepared::Data& b) {
  if (a.Cylinders() != b.Cylinders())
    return a.Cylinders() < b.Cylinders();
  if (a.Minutiae() != b.Minutiae())
    return a.Minutiae() < b.Minutiae();
  if (a.cylWords != b.cylWords)
    return a.cylWords < b.cylWords;
  return a.x <= b.x;
}

}  // namespace

float RawSimilarity(const Prepared::Data& a, const Prepared::Data& b, MatchScratch& scratch) {
  return CanonicalFirst(a, b) ? Match(a, b, scratch, nullptr) : Match(b, a, scratch, nullptr);
}

MatchDetail MatchDetailed(const Prepared::Data& a, const Prepared::Data& b) {
  MatchScratch scratch;
  MatchDetail detail;
  Match(a, b, scratch, &detail);
  return detail;
}

double FuseRaw(const float* raw, std::size_t count) {
  float best = 0;
  for (std::size_t i = 0; i < count; ++i)
    best = std::max(best, raw[i]);
  if (count <= 1)
    return ScoreFromRaw(best);
  // A stranger gets `count` tries against the finger: the false match rate of the best of them
  // is about count times that of one, so the score is lowered to keep the scale calibrated.
  return std::max(0.0, ScoreFromRaw(best) - 10 * std::log10(static_cast<double>(count)));
}

double Compare(const Prepared& probe, const Prepared& candidate) {
  MatchScratch scratch;
  return ScoreFromRaw(RawSimilarity(probe.data(), candidate.data(), scratch));
}

double Compare(const Prepared& probe, const FingerTemplate& finger) {
  MatchScratch scratch;
  std::vector<float> raw;
  raw.reserve(finger.impressions.size());
  for (const Impression& impression : finger.impressions) {
    const Prepared::Data d = PrepareImpression(impression);
    raw.push_back(RawSimilarity(probe.data(), d, scratch));
  }
  return FuseRaw(raw.data(), raw.size());
}

}  // namespace wyn::engine
