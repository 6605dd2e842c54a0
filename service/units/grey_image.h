// 8-bit grey images for the sensors: binary PGM files in and the picture a virtual finger leaves.
#pragma once

#include <string>
#include <string_view>

#include "finger_features.h"
#include "wbio_protocol.h"

namespace wyn::service {

inline constexpr std::uint32_t kFingerImageWidth = 192;
inline constexpr std::uint32_t kFingerImageHeight = 256;
// The virtual sensor's resolution: 500 pixels per inch, as most fingerprint readers.
inline constexpr double kVirtualSensorPpmm = 500 / 25.4;

// Parses a binary PGM ("P5", maxval 1..255, sides 1..kMaxImageSide). On failure returns false and
// says why in `error`; `image` is then unchanged.
bool ParsePgm(std::string_view data, GreyImage& image, std::string& error);

// A fingerprint-like ridge pattern made only from the features: the same finger always gives the
// same picture, different fingers different ones; at the virtual sensor's resolution.
GreyImage FingerImage(const Features& features);

}  // namespace wyn::service
