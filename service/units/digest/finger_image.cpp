#include "finger_image.h"

#include <cmath>
#include <numbers>

namespace wyn::service {

GreyImage FingerImage(const Features& f) {
  GreyImage image;
  image.width = kFingerImageWidth;
  image.height = kFingerImageHeight;
  image.ppmm = kVirtualSensorPpmm;
  image.pixels.resize(std::size_t{image.width} * image.height);
  // The core's place, the ridge spacing and a whorl twist come from the features.
  const double cx = image.width * (0.35 + 0.3 * f[0] / 255.0);
  const double cy = image.height * (0.35 + 0.3 * f[1] / 255.0);
  const double spacing = 7.0 + 4.0 * f[2] / 255.0;
  const double twist = (f[3] / 255.0 - 0.5) * 1.5;
  const double phase = f[4] / 255.0 * 2 * std::numbers::pi;
  const double rx = image.width * 0.45;
  const double ry = image.height * 0.47;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const double dx = x - image.width / 2.0;
      const double dy = y - image.height / 2.0;
      std::uint8_t value = 255;  // background outside the finger's oval
      if ((dx * dx) / (rx * rx) + (dy * dy) / (ry * ry) <= 1.0) {
        const double px = x - cx;
        const double py = y - cy;
        const double r = std::sqrt(px * px + py * py);
        const double angle = std::atan2(py, px);
        const double wave = std::sin(2 * std::numbers::pi * r / spacing + twist * angle + phase);
        value = static_cast<std::uint8_t>(128 + 100 * wave);
      }
      image.pixels[std::size_t{y} * image.width + x] = value;
    }
  }
  return image;
}

}  // namespace wyn::service
