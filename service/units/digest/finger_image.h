// The picture the virtual sensor's finger leaves: made only from the features a digest capture
// carries, so the same finger always gives the same picture and different fingers different ones.
#pragma once

#include <cstdint>

#include "finger_features.h"
#include "grey_image.h"

namespace wyn::service {

inline constexpr std::uint32_t kFingerImageWidth = 192;
inline constexpr std::uint32_t kFingerImageHeight = 256;
// The virtual sensor's resolution: 500 pixels per inch, as most fingerprint readers.
inline constexpr double kVirtualSensorPpmm = 500 / 25.4;

// A fingerprint-like ridge pattern made only from the features, at the virtual sensor's
// resolution.
GreyImage FingerImage(const Features& features);

}  // namespace wyn::service
