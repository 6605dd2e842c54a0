// Foreground segmentation: which pixels hold a print.
//
// Blocks of about 0.8 mm are foreground when their grey levels vary like ridges do (standard
// deviation above a threshold relative to the image's best blocks and above sensor noise). The
// block mask is cleaned (isolated blocks dropped, holes filled, only the largest region kept) and
// then interpolated to a smooth pixel mask. The distance of every pixel to the mask's edge (the
// image's edge counts as an edge) lets later stages drop what lies near the border.
#pragma once

#include <cstdint>

#include "image_plane.h"

namespace wyn::engine::detail {

struct Segmentation {
  Plane<std::uint8_t> mask;     // 1: foreground pixel
  Plane<float> borderDistance;  // pixels to the nearest background pixel or the image edge
  float foreground = 0;         // fraction of the image in the mask
  float contrast = 0;           // median block standard deviation over the foreground, grey levels
  // Fraction of each image edge (top, bottom, left, right) the print touches, and of the band of a
  // fifth of the image along that edge that is foreground.
  float edgeCover[4] = {0, 0, 0, 0};
  float bandCover[4] = {0, 0, 0, 0};
  float centroidX = 0.5f, centroidY = 0.5f;  // of the foreground, as fractions of the sides
};

Segmentation Segment(const Plane<float>& grey, const Scale& scale);

}  // namespace wyn::engine::detail
