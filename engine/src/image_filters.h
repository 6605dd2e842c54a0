// Basic filters on float planes: box smoothing (separable running sums, edges replicated) and
// the gradients' structure tensor. They are the building blocks of normalisation, orientation and
// segmentation.
#pragma once

#include "image_plane.h"

namespace wyn::engine::detail {

// Replaces every pixel by the mean of the (2r+1)^2 window around it (edges replicated). r >= 0.
void BoxBlur(Plane<float>& plane, int radius);

// The products of the 3x3 Sobel gradients (edges replicated): gx^2, gy^2 and gx*gy, the
// unsmoothed structure tensor.
void GradientProducts(const Plane<float>& in, Plane<float>& xx, Plane<float>& yy, Plane<float>& xy);

// Local normalisation: (local mean - pixel) / local standard deviation over a window of radius r,
// so ridges (dark) are positive and every region has unit contrast. `floor` keeps flat regions
// from being blown up into noise.
Plane<float> NormaliseLocally(const Plane<float>& in, int radius, float floor);

}  // namespace wyn::engine::detail
