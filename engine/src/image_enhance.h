// Ridge enhancement by an oriented Gabor filter applied as two 1-D passes.
//
// A Gabor filter with separate widths along and across the ridges is separable in the frame of
// the ridges: a Gaussian along them times a Gaussian-windowed cosine of the local period across
// them. Each pixel gets its own pair of 1-D kernels from a bank (16 orientations x period steps),
// sampled one pixel at a time along the dominant axis, with weights from the samples' true
// positions. The result is near zero mean, positive on ridges, about unit amplitude on a clean
// print; outside `mask` it is 0.
#pragma once

#include <cstdint>

#include "image_orientation.h"
#include "image_plane.h"

namespace wyn::engine::detail {

Plane<float> EnhanceRidges(const Plane<float>& ridges, const OrientationField& field,
                           const PeriodField& period, const Plane<std::uint8_t>& mask);

}  // namespace wyn::engine::detail
