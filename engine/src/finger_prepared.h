// An enrolled finger prepared for comparison: each impression prepared alone, plus one mosaic of
// all of them when they can be laid on each other.
//
// Contract
// - The mosaic: the impression that agrees best with the others is the reference; every other
//   impression that matches it at kMosaicScore or above is aligned onto it (the rigid fit of their
//   paired minutiae) and its minutiae join the reference's, except those that land on a minutia
//   already there (same place and direction). So a probe that touched a part of the finger only
//   some impressions saw still meets one template covering it all. At most kMaxMinutiae are kept,
//   those seen by the most impressions first.
// - No mosaic for a single impression, or when no other impression aligns with the reference.
// - Deterministic: the same template gives the same prepared finger.
#pragma once

#include <vector>

#include "prepared.h"

namespace wyn::engine {

// The prepared impressions of `finger`, in order, and the mosaic last when there is one.
std::vector<Prepared::Data> PrepareFinger(const FingerTemplate& finger);

}  // namespace wyn::engine
