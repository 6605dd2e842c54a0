// Angles in radians for the matcher: the one wrap into (-pi, pi] that relative directions use.
#pragma once

#include <numbers>

namespace wyn::engine {

inline float WrapAngle(float a) {
  constexpr float kPi = std::numbers::pi_v<float>;
  while (a <= -kPi)
    a += 2 * kPi;
  while (a > kPi)
    a -= 2 * kPi;
  return a;
}

}  // namespace wyn::engine
