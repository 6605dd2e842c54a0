// The sample's verdict and score (see quality.h).
#include "quality.h"

#include <algorithm>

namespace wyn::engine::detail {
namespace {

// Each level was set on real prints (FVC2000 DB1_B, FVC2002 DB1_B) and the synthetic fingers so
// that a touch is refused only where refusing it pays: the touches it refuses match their own
// finger clearly worse than the touches it keeps (engine/CALIBRATION.md, "Sample quality").
constexpr float kMinForeground = 0.2f;     // of the image
constexpr float kCutEdge = 0.5f;           // the print covers this much of an edge ...
constexpr float kBareBand = 0.02f;         // ... while the opposite fifth is this empty ...
constexpr float kOffCentreArea = 0.4f;     // ... and less than this share of the image is print
constexpr float kFaintDeviation = 8.0f;    // grey levels of ridge contrast
constexpr float kSmudgedFraction = 0.45f;  // of the foreground without a clear ridge flow
constexpr std::uint32_t kFewMinutiae = 12;

Verdict OffCentre(const Segmentation& s) {
  // Edges: top, bottom, left, right; the verdict names where the finger sits.
  const Verdict names[4] = {Verdict::kTooHigh, Verdict::kTooLow, Verdict::kTooLeft,
                            Verdict::kTooRight};
  const int opposite[4] = {1, 0, 3, 2};
  const float offset[4] = {0.5f - s.centroidY, s.centroidY - 0.5f, 0.5f - s.centroidX,
                           s.centroidX - 0.5f};
  int best = -1;
  // A print shifted towards one edge that still covers much of the sensor matches as well as a
  // centred one: only a shift that leaves too little of the finger on the sensor is worth a retry.
  if (s.foreground >= kOffCentreArea)
    return Verdict::kGood;
  for (int e = 0; e < 4; ++e)
    if (s.edgeCover[e] >= kCutEdge && s.bandCover[opposite[e]] <= kBareBand && offset[e] > 0.15f &&
        (best < 0 || offset[e] > offset[best]))
      best = e;
  return best < 0 ? Verdict::kGood : names[best];
}

}  // namespace

Quality JudgeSample(const QualityInputs& in) {
  const Segmentation& s = *in.segmentation;
  Quality q;
  q.foreground = s.foreground;
  q.contrast = std::clamp(s.contrast / 50.0f, 0.0f, 1.0f);
  q.clarity = std::clamp(in.meanCoherence, 0.0f, 1.0f);
  q.reliableMinutiae = in.reliableMinutiae;

  if (s.foreground < kMinForeground)
    q.verdict = Verdict::kTooLittleForeground;
  else if (Verdict v = OffCentre(s); v != Verdict::kGood)
    q.verdict = v;
  else if (s.contrast < kFaintDeviation)
    q.verdict = Verdict::kLowContrast;
  else if (in.incoherentFraction > kSmudgedFraction)
    q.verdict = Verdict::kSmudged;
  else if (in.minutiae < kFewMinutiae)
    q.verdict = Verdict::kTooFewMinutiae;

  const float area = std::min(1.0f, s.foreground / 0.5f);
  const float contrast = std::min(1.0f, s.contrast / 25.0f);
  const float clarity = std::clamp((in.meanCoherence - 0.2f) / 0.5f, 0.0f, 1.0f);
  const float minutiae = std::min(1.0f, static_cast<float>(in.reliableMinutiae) / 30.0f);
  float score = 100 * (0.2f * area + 0.2f * contrast + 0.35f * clarity + 0.25f * minutiae);
  if (q.verdict != Verdict::kGood)
    score = std::min(score, 40.0f);
  q.score = static_cast<std::uint8_t>(std::lround(std::clamp(score, 0.0f, 100.0f)));
  return q;
}

}  // namespace wyn::engine::detail
