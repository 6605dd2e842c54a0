// Synthetic fingerprints for readers without hardware.
//
// A SyntheticFinger is made from a key (any text naming a finger): the key alone fixes its pattern
// class, singular points, orientation field, ridge period, minutiae (grown by iterated Gabor
// filtering from random seeds), scars, and how worn its skin is (creases, dryness). Impression(i)
// is the i-th touch of that finger on a 500 ppi area sensor of kSyntheticWidth x kSyntheticHeight
// pixels, dark ridges on a light background: shifted, rotated, elastically distorted, pressed dry
// or wet and unevenly, noisy, in a contact region of its own that may leave much of the sensor
// bare (but always covers its middle), with spurious breaks, bridges and blobs. Ordinary touches
// are as hard to match as real ones: libfprint misses about a fifth of genuine attempts. The same
// key and index always give the same image, on every run and machine with the same floating-point
// behaviour; different keys give unrelated fingers. BadTouchImage(i, kind) is a touch a reader
// should reject (smudged or too short).
//
// Making a finger costs about half a second (the growth of its ridges); an impression some tens of
// milliseconds. Objects are immutable after construction and may be shared between threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "grey_image.h"

namespace wyn::service {

inline constexpr std::uint32_t kSyntheticWidth = 256;
inline constexpr std::uint32_t kSyntheticHeight = 360;
inline constexpr std::uint32_t kSyntheticPpi = 500;

enum class BadTouch {
  kSmudged,   // smeared, blurred and low in contrast: no usable ridges
  kTooShort,  // only a narrow band of the finger touched the sensor
};

// How hard the impressions of a finger are to match. The defaults model ordinary touches by an
// untrained user; zero in every field gives the finger's clean, centred master print.
struct TouchConditions {
  // Standard deviations of the placement angle and offset (each clamped at 2.5 of them).
  double rotationDegrees = 15;
  double shiftPixels = 38;
  // Largest elastic displacement of the skin outside the core of its contact.
  double distortionPixels = 22;
  // Spread of dry (thin, broken) to wet (thick, merged) ridges, 0..1.
  double pressure = 1;
  // Scale of the sensor noise and of the spurious breaks and bridges.
  double noise = 1;
  // Probability that part of the finger does not touch at all.
  double partialContact = 0.45;
};

class SyntheticFinger {
 public:
  explicit SyntheticFinger(std::string_view key);

  GreyImage Impression(std::uint32_t index, const TouchConditions& conditions = {}) const;
  GreyImage BadTouchImage(std::uint32_t index, BadTouch kind) const;

  // The pattern class drawn for this finger: "arch", "tented arch", "left loop", "right loop" or
  // "whorl".
  std::string_view PatternClass() const noexcept;

 private:
  struct Placement;
  GreyImage Render(const Placement& placement) const;
  float RidgeAt(double x, double y) const;

  std::uint64_t seed_ = 0;
  int pattern_ = 0;
  double centreX_ = 0, centreY_ = 0, radiusX_ = 0, radiusY_ = 0;  // the fingertip's outline
  double dryness_ = 0;                                            // worn skin prints dry
  std::vector<float> ridges_;  // canvas of ridge values in [-1, 1], ridges positive
};

}  // namespace wyn::service
