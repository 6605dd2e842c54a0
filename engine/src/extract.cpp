// Extract: checks the arguments, then runs the stages of the extraction in order.
//
//   segmentation -> local normalisation -> orientation -> period -> oriented Gabor enhancement
//   -> binarisation -> thinning -> skeleton cleaning -> minutiae -> sample quality
//
// Every stage works at the image's own resolution with lengths scaled from its ppmm
// (image_plane.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "image_enhance.h"
#include "image_filters.h"
#include "image_minutiae.h"
#include "image_orientation.h"
#include "image_segment.h"
#include "image_skeleton.h"
#include "quality.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using namespace detail;

Error BadArgument(std::string message) {
  return Error{ErrorCode::kBadArgument, std::move(message)};
}

// The contract's angle: counter-clockwise as seen on the image, in 1/256 turns.
std::uint8_t ContractAngle(float imageDirection) {
  const double turns = -imageDirection / (2 * kPi);
  long q = std::lround(turns * 256);
  q %= 256;
  if (q < 0)
    q += 256;
  return static_cast<std::uint8_t>(q);
}

// Mean coherence over the foreground under which a print's flow counts as unsteady.
constexpr float kUnsteadyFlow = 0.5f;

float MeanOver(const Plane<float>& values, const Plane<std::uint8_t>& mask) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < mask.data.size(); ++i)
    if (mask.data[i]) {
      sum += values.data[i];
      ++count;
    }
  return count ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
}

}  // namespace

Result<Extraction> Extract(const ImageView& image) {
  if (image.pixels == nullptr)
    return BadArgument("image has no pixels (null pointer)");
  if (image.width < kMinImageSide || image.width > kMaxImageSide || image.height < kMinImageSide ||
      image.height > kMaxImageSide)
    return BadArgument("image size " + std::to_string(image.width) + "x" +
                       std::to_string(image.height) + " is outside " +
                       std::to_string(kMinImageSide) + ".." + std::to_string(kMaxImageSide) +
                       " pixels a side");
  if (!(image.ppmm == 0 || (image.ppmm >= kMinPpmm && image.ppmm <= kMaxPpmm)))
    return BadArgument("image resolution " + std::to_string(image.ppmm) +
                       " pixels per millimetre is outside 8..80 (0 for 500 ppi)");

  const double ppmm = image.ppmm == 0 ? kDefaultPpmm : image.ppmm;
  const Scale scale = Scale::For(ppmm);
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  Plane<float> grey(w, h);
  for (std::size_t i = 0; i < grey.data.size(); ++i)
    grey.data[i] = image.pixels[i];

  Extraction out;
  out.impression.width = static_cast<std::uint16_t>(w);
  out.impression.height = static_cast<std::uint16_t>(h);
  out.impression.resolution = static_cast<std::uint16_t>(std::lround(ppmm * 10));

  const Segmentation seg = Segment(grey, scale);
  QualityInputs qin;
  qin.segmentation = &seg;
  if (seg.foreground > 0) {
    const int radius = std::max(2, static_cast<int>(std::lround(scale.period)));
    const Plane<float> ridges = NormaliseLocally(grey, radius, 4.0f);
    OrientationField field = EstimateOrientation(ridges, scale);
    // On a print whose flow is unsteady overall (dry skin: ridges broken into specks and pores),
    // the sharp edges of the specks outweigh the faint ridges' gradients; the orientation of the
    // ridges lightly blurred is steadier there, and each pixel takes the steadier of the two.
    if (MeanOver(field.coherence, seg.mask) < kUnsteadyFlow) {
      Plane<float> smooth = ridges;
      BoxBlur(smooth, std::max(1, static_cast<int>(std::lround(scale.period * 0.25))));
      const OrientationField blurred = EstimateOrientation(smooth, scale);
      for (std::size_t i = 0; i < field.angle.data.size(); ++i)
        if (blurred.coherence.data[i] > field.coherence.data[i]) {
          field.angle.data[i] = blurred.angle.data[i];
          field.coherence.data[i] = blurred.coherence.data[i];
        }
    }
    const PeriodField period = EstimatePeriod(ridges, field, seg.mask, scale);
    const Plane<float> enhanced = EnhanceRidges(ridges, field, period, seg.mask);

    Plane<float> strength(w, h);
    for (std::size_t i = 0; i < strength.data.size(); ++i)
      strength.data[i] = std::abs(enhanced.data[i]);
    BoxBlur(strength, std::max(1, static_cast<int>(std::lround(period.median * 0.6f))));

    Plane<std::uint8_t> skeleton = Binarise(enhanced, seg.mask, period.median);
    Thin(skeleton);
    CleanSkeleton(skeleton, field.angle, period.median);

    MinutiaeInputs min;
    min.skeleton = &skeleton;
    min.field = &field;
    min.strength = &strength;
    min.borderDistance = &seg.borderDistance;
    min.period = period.median;
    const auto found = FindMinutiae(min, kMaxMinutiae);

    double coherence = 0;
    std::size_t count = 0, incoherent = 0;
    for (std::size_t i = 0; i < seg.mask.data.size(); ++i)
      if (seg.mask.data[i]) {
        const float c = field.coherence.data[i];
        coherence += c;
        ++count;
        // Clear ridges show both a steady flow and a strong filtered response.
        incoherent += c < 0.3f || strength.data[i] < 0.25f;
      }
    qin.meanCoherence = count ? static_cast<float>(coherence / count) : 0;
    qin.incoherentFraction = count ? static_cast<float>(incoherent) / count : 1;

    for (const Candidate& c : found) {
      Minutia m;
      m.x = static_cast<std::uint16_t>(std::clamp(std::lround(c.x), 0L, static_cast<long>(w - 1)));
      m.y = static_cast<std::uint16_t>(std::clamp(std::lround(c.y), 0L, static_cast<long>(h - 1)));
      m.angle = ContractAngle(c.direction);
      m.type = c.fork ? MinutiaType::kBifurcation : MinutiaType::kEnding;
      m.quality = static_cast<std::uint8_t>(std::clamp(std::lround(c.quality * 100), 1L, 100L));
      if (m.quality >= kReliableMinutia)
        ++qin.reliableMinutiae;
      ++qin.minutiae;
      out.impression.minutiae.push_back(m);
    }
  }
  out.quality = JudgeSample(qin);
  out.impression.quality = out.quality.score;
  return out;
}

}  // namespace wyn::engine
