#include "grey_image.h"

#include <algorithm>
#include <cctype>

namespace wyn::service {

namespace {

// Reads one header number, skipping white space and comments.
bool HeaderNumber(std::string_view data, std::size_t& pos, std::uint32_t& value) {
  for (;;) {
    while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) {
      ++pos;
    }
    if (pos < data.size() && data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n') {
        ++pos;
      }
      continue;
    }
    break;
  }
  std::uint64_t number = 0;
  const std::size_t start = pos;
  while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9') {
    number = number * 10 + static_cast<std::uint64_t>(data[pos] - '0');
    if (number > 0xFFFFFFFFu) {
      return false;
    }
    ++pos;
  }
  value = static_cast<std::uint32_t>(number);
  return pos > start;
}

}  // namespace

bool ParsePgm(std::string_view data, GreyImage& image, std::string& error) {
  if (data.size() < 2 || data[0] != 'P' || data[1] != '5') {
    error = "not a binary PGM image (P5)";
    return false;
  }
  std::size_t pos = 2;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t maxval = 0;
  if (!HeaderNumber(data, pos, width) || !HeaderNumber(data, pos, height) ||
      !HeaderNumber(data, pos, maxval)) {
    error = "the PGM header is incomplete";
    return false;
  }
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
    error = "the image must be 1 to " + std::to_string(kMaxImageSide) + " pixels on each side";
    return false;
  }
  if (maxval == 0 || maxval > 255) {
    error = "only 8-bit PGM images (maxval 1 to 255) are accepted";
    return false;
  }
  if (pos >= data.size() || !std::isspace(static_cast<unsigned char>(data[pos]))) {
    error = "the PGM header is incomplete";
    return false;
  }
  ++pos;
  const std::size_t size = std::size_t{width} * height;
  if (data.size() - pos < size) {
    error = "the PGM image holds fewer pixels than its header says";
    return false;
  }
  image.width = width;
  image.height = height;
  image.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + size));
  if (maxval != 255) {
    for (std::uint8_t& p : image.pixels) {
      p = static_cast<std::uint8_t>(std::min<std::uint32_t>(p, maxval) * 255u / maxval);
    }
  }
  return true;
}

}  // namespace wyn::service
