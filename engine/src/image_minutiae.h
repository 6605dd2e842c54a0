// Minutiae from the cleaned skeleton: detection, direction, reliability and the removal of the
// spurious ones.
//
// Endings (crossing number 1) and forks (3) are found on the skeleton. Direction: an ending
// points from its tip into the ridge it ends; a fork from the fork point into the valley between
// its two branches (opposite the stem), both snapped to the smoothed ridge orientation when the
// traced direction agrees with it. Quality (0..1) combines the local coherence, the enhanced
// ridges' strength and the distance to the foreground's edge.
//
// Removed as spurious: minutiae within a period of the foreground's edge; facing ending pairs of
// a broken ridge; pairs closer than half a period (bridges, spurs, holes); minutiae in clusters.
// Kept: at most `limit`, the most reliable.
#pragma once

#include <cstdint>
#include <vector>

#include "image_orientation.h"
#include "image_plane.h"

namespace wyn::engine::detail {

struct Candidate {
  float x = 0, y = 0;
  float direction = 0;  // radians in the image's frame (y down), [0, 2 pi)
  bool fork = false;
  float quality = 0;  // 0..1
};

struct MinutiaeInputs {
  const Plane<std::uint8_t>* skeleton = nullptr;
  const OrientationField* field = nullptr;
  const Plane<float>* strength = nullptr;        // local ridge strength, 0..~1.5
  const Plane<float>* borderDistance = nullptr;  // pixels to the foreground's edge
  float period = 0;
};

std::vector<Candidate> FindMinutiae(const MinutiaeInputs& in, std::size_t limit);

}  // namespace wyn::engine::detail
