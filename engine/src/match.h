// The comparison of two prepared impressions.
//
// Contract
// - Stage 1 (local): every cylinder of one side is compared with every cylinder of the other
//   whose minutia points within kMaxRotation of it; the similarity of two cylinders is
//   1 - |a xor b| / (|a| + |b|) over the cells both see (|.| the square root of a bit count), 0
//   when they share too few cells.
// - Stage 2 (pairing): the most similar pairs (at most kTopPairs) in falling order.
// - Stage 3 (consolidation): each of the kSeeds best pairs proposes an alignment (the rotation
//   and shift that lay its two minutiae on each other); the pairs that agree with it in position
//   (a tolerance of sqrt(base^2 + (slope * distance from the seed)^2), for skin stretch) and
//   direction are taken one-to-one in falling order of similarity. The seed whose pairs weigh most
//   wins.
// - The raw similarity is then mapped to the calibrated score (calibration.h). The result does
//   not depend on the order of the two arguments: the pair is put in a canonical order first.
// - Nothing is allocated per comparison when the caller passes a Scratch it reuses.
#pragma once

#include <cstdint>
#include <vector>

#include "prepared.h"

namespace wyn::engine {

struct MatchPair {
  std::uint16_t a = 0, b = 0;  // minutia indices in each impression
  float sim = 0;
};

struct MatchDetail {
  float raw = 0;                 // the raw similarity (calibration.h maps it to a score)
  std::vector<MatchPair> pairs;  // the consolidated pairs, a -> b
  // The alignment of a onto b: rotate by `rotation` about a's seed (ax, ay), then move it to
  // b's seed (bx, by). Only meaningful when pairs is not empty.
  float rotation = 0, ax = 0, ay = 0, bx = 0, by = 0;
};

struct MatchScratch {
  std::vector<std::uint32_t> keys;  // candidate pairs, packed
};

// The raw similarity of a and b (symmetric).
float RawSimilarity(const Prepared::Data& a, const Prepared::Data& b, MatchScratch& scratch);
// The same with the pairs and alignment that produced it, a -> b (a and b in the order given).
MatchDetail MatchDetailed(const Prepared::Data& a, const Prepared::Data& b);

// The score of a probe against several impressions of one finger, from their raw similarities:
// the best one's, less 10 * log10(count) (a stranger has that many tries), never below 0.
double FuseRaw(const float* raw, std::size_t count);

}  // namespace wyn::engine
