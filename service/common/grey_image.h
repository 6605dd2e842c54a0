// 8-bit grey images, the pictures sensors take and touches carry, and binary PGM files in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyn::service {

// The largest side of an image the service takes (a touch's image, a PGM file).
inline constexpr std::uint32_t kMaxImageSide = 1024;

// An 8-bit grey image, row by row, and its resolution when the sensor knows it (a touch's image
// travels without one: the sensor that takes it says what it is).
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  double ppmm = 0;  // pixels per millimetre; 0: unknown, taken as 500 pixels per inch
  bool Empty() const noexcept { return pixels.empty(); }
};

// Parses a binary PGM ("P5", maxval 1..255, sides 1..kMaxImageSide). On failure returns false and
// says why in `error`; `image` is then unchanged.
bool ParsePgm(std::string_view data, GreyImage& image, std::string& error);

}  // namespace wyn::service
