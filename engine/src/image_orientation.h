// Ridge orientation, its coherence, and the ridge period.
//
// Orientation comes from the smoothed gradient structure tensor: the ridges run perpendicular to
// the dominant gradient. It is an angle in [0, pi) in the image's frame (y down). Coherence
// (0..1) says how much one direction dominates the window: near 1 on clean parallel ridges, low
// on noise, smudges and near singular points.
//
// The period is measured in blocks by the distance between zero crossings of the ridge profile
// across the local orientation, then smoothed, clamped around the image's median and filled where
// no block could be measured.
#pragma once

#include <cstdint>

#include "image_plane.h"

namespace wyn::engine::detail {

struct OrientationField {
  Plane<float> angle;      // ridge direction, radians in [0, pi)
  Plane<float> coherence;  // 0..1
};

// `ridges` is the locally normalised image (ridges positive).
OrientationField EstimateOrientation(const Plane<float>& ridges, const Scale& scale);

struct PeriodField {
  int step = 0;         // block side of `period`
  Plane<float> period;  // pixels, per block
  float median = 0;     // over the blocks that could be measured (the nominal period if none)
  float At(int x, int y) const { return period.at(x / step, y / step); }
};

PeriodField EstimatePeriod(const Plane<float>& ridges, const OrientationField& field,
                           const Plane<std::uint8_t>& mask, const Scale& scale);

}  // namespace wyn::engine::detail
