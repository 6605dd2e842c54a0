// Sample quality: one verdict per image with the most useful reason, and a 0..100 score.
//
// The reasons are checked in the order a user can act on them: too little of the finger touched;
// the print cut off at one edge while the opposite side is bare and too little of the sensor
// covered (the finger sits off-centre that way); ridges too faint; ridges smeared (low coherence
// over much of the print); too few minutiae to recognise the finger again.
#pragma once

#include <cstdint>

#include "image_segment.h"
#include "wyn/engine/engine.h"

namespace wyn::engine::detail {

struct QualityInputs {
  const Segmentation* segmentation = nullptr;
  float meanCoherence = 0;       // over the foreground, 0..1
  float incoherentFraction = 0;  // of the foreground whose coherence is low
  std::uint32_t reliableMinutiae = 0;
  // All minutiae found. The verdict counts these, not the reliable ones: on some sensors (a
  // capacitive one with soft ridge flow) minutiae are rarely judged reliable yet match well.
  std::uint32_t minutiae = 0;
};

// Minutiae at least this reliable (0..100) count towards Quality::reliableMinutiae.
inline constexpr int kReliableMinutia = 40;

Quality JudgeSample(const QualityInputs& in);

}  // namespace wyn::engine::detail
