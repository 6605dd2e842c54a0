// An impression prepared for matching: its minutiae at a common scale and one local structure
// (a cylinder code) per minutia whose neighbourhood is usable.
//
// Contract
// - Geometry is rescaled to 500 ppi and put in a y-up frame (so angles are the usual
//   counter-clockwise radians); nothing else of the impression is kept.
// - A cylinder describes the minutiae around one minutia in that minutia's own frame (so it does
//   not change when the print is moved or turned): a circle of radius kRadius cut into a
//   kGrid x kGrid grid of cells and kSections bands of relative direction. Bit c of band k is set
//   when some neighbour sits near cell c with a relative direction near band k. The mask word
//   says which cells lie inside the print's area (the minutiae's hull, grown by a margin), so two
//   cylinders are compared only where both saw the print.
// - Cylinders are kept only for minutiae with enough valid cells and neighbours; they are stored
//   one after the other in order of their minutia's direction, kWords words each, with the index
//   of their minutia.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wyn/engine/engine.h"

namespace wyn::engine {

namespace cylinder {
inline constexpr float kRadius = 70;          // pixels at 500 ppi
inline constexpr int kGrid = 8;               // cells per side: 64 cells, one word per band
inline constexpr int kSections = 4;           // bands of relative direction
inline constexpr int kWords = 1 + kSections;  // mask, then one word per band
inline constexpr float kSigmaS = 11.0f;       // spread of a neighbour over the cells, pixels
inline constexpr float kSigmaD = 0.6f;        // spread over the bands, radians
inline constexpr float kBitLevel = 0.1f;      // a cell's summed contribution that sets its bit
inline constexpr float kHullMargin = 50;      // how far outside the minutiae's hull still counts
inline constexpr int kMinNeighbours = 2;
inline constexpr float kMinValidFraction = 0.75f;  // of the cells inside the circle
}  // namespace cylinder

// Common scale and frame for matching.
inline constexpr float kMatchPpcm = 500 / 2.54f;

struct Prepared::Data {
  // Per minutia, at 500 ppi, y up; theta in radians [0, 2*pi).
  std::vector<float> x, y, theta, cosT, sinT;
  // The minutiae's convex hull (the part of the finger this impression saw) as its edges' lines:
  // nx * x + ny * y + c is the distance outside each edge. Empty below three distinct minutiae.
  std::vector<float> edgeNx, edgeNy, edgeC;
  // Per cylinder: its minutia and kWords words.
  std::vector<std::uint16_t> cylMinutia;
  std::vector<float> cylTheta;  // the minutia's direction (ascending), for the rotation gate
  std::vector<std::uint64_t> cylWords;

  std::size_t Minutiae() const noexcept { return x.size(); }
  std::size_t Cylinders() const noexcept { return cylMinutia.size(); }
  const std::uint64_t* Cylinder(std::size_t i) const noexcept {
    return cylWords.data() + i * cylinder::kWords;
  }
  std::size_t MemoryBytes() const noexcept;
};

// Builds the prepared form of one impression (deterministic).
Prepared::Data PrepareImpression(const Impression& impression);

}  // namespace wyn::engine
