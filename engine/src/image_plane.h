// A plane of pixels (grey levels, filter responses, labels) and the scale every stage of the
// extraction works at.
//
// Planes are row-major with no padding; coordinates are image pixels, x to the right, y down.
// Angles inside the extraction are measured in the image's own frame (atan2(dy, dx) with y down);
// only the final minutiae are turned into the contract's counter-clockwise convention.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace wyn::engine::detail {

template <class T>
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<T> data;

  Plane() = default;
  Plane(int w, int h, T fill = T{})
      : width(w), height(h), data(static_cast<std::size_t>(w) * h, fill) {}
  T& at(int x, int y) { return data[static_cast<std::size_t>(y) * width + x]; }
  const T& at(int x, int y) const { return data[static_cast<std::size_t>(y) * width + x]; }
  T* row(int y) { return data.data() + static_cast<std::size_t>(y) * width; }
  const T* row(int y) const { return data.data() + static_cast<std::size_t>(y) * width; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

inline constexpr double kPi = 3.14159265358979323846;

// Rounds to the nearest integer (halves up) for |v| < 2^15, without a library call.
inline int Round(float v) {
  return static_cast<int>(v + 32768.5f) - 32768;
}

// atan2(y, x) in (-pi, pi] to within 1e-7 radians, without a library call: the arctangent of
// the smaller over the larger magnitude by the polynomial of Abramowitz and Stegun 4.4.49, then
// moved to its octant. atan2(0, 0) is 0.
inline float Atan2(float y, float x) {
  const float ax = std::abs(x), ay = std::abs(y);
  const float big = ax > ay ? ax : ay, small = ax > ay ? ay : ax;
  if (big == 0)
    return 0;
  const float t = small / big, t2 = t * t;
  float a = t * (0.9999993329f +
                 t2 * (-0.3332985605f +
                       t2 * (0.1994653599f +
                             t2 * (-0.1390853351f +
                                   t2 * (0.0964200441f +
                                         t2 * (-0.0559098861f +
                                               t2 * (0.0218612288f - 0.0040540580f * t2)))))));
  if (ay > ax)
    a = static_cast<float>(kPi / 2) - a;
  if (x < 0)
    a = static_cast<float>(kPi) - a;
  return y < 0 ? -a : a;
}

// The extraction's lengths, all derived from the resolution so 300..1000 ppi images behave alike.
struct Scale {
  double ppmm = 0;
  double period = 0;  // nominal ridge period in pixels (about 0.45 mm)
  int block = 0;      // segmentation block side in pixels (about 0.8 mm)

  static Scale For(double ppmm) {
    Scale s;
    s.ppmm = ppmm;
    s.period = 0.45 * ppmm;
    s.block = static_cast<int>(std::lround(0.8 * ppmm));
    if (s.block < 6)
      s.block = 6;
    return s;
  }
};

}  // namespace wyn::engine::detail
