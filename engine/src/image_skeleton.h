// From the enhanced image to a one-pixel-wide ridge skeleton, and walking along it.
//
// Binarise: ridge where the enhanced image is positive inside the mask; specks of ridge smaller
// than half a period squared are dropped and holes (pores) smaller than a quarter of one are
// filled. Thin: Zhang-Suen, then every remaining pixel whose removal keeps its neighbours connected
// is removed, so a ridge pixel has two neighbours, an ending one and a fork three (counted as
// 0 -> 1 transitions around its 8 neighbours, the crossing number).
#pragma once

#include <cstdint>
#include <vector>

#include "image_plane.h"

namespace wyn::engine::detail {

Plane<std::uint8_t> Binarise(const Plane<float>& enhanced, const Plane<std::uint8_t>& mask,
                             float period);

void Thin(Plane<std::uint8_t>& ridges);

// Removes pixels that do not hold the skeleton together (corners of staircases and triangles).
void RemoveRedundant(Plane<std::uint8_t>& skeleton);

// The crossing number at a skeleton pixel: 1 at an ending, 2 along a ridge, 3 at a fork.
int CrossingNumber(const Plane<std::uint8_t>& skeleton, int x, int y);

struct Point {
  int x, y;
};

struct Trace {
  std::vector<Point> path;  // from the first step, not including the start
  int stop = 0;             // crossing number where it stopped: 1 or >=3 at a minutia, 0 otherwise
};

// The pixels where each branch leaving (x, y) starts: one per run of neighbours.
std::vector<Point> BranchStarts(const Plane<std::uint8_t>& skeleton, int x, int y);

// Walks from (x, y) through `first` along the skeleton for at most `steps` pixels, stopping at
// the first ending or fork.
Trace Follow(const Plane<std::uint8_t>& skeleton, Point start, Point first, int steps);

// Drops spurs (an ending close to a fork), short islands and bridges across a valley.
void CleanSkeleton(Plane<std::uint8_t>& skeleton, const Plane<float>& orientation, float period);

}  // namespace wyn::engine::detail
