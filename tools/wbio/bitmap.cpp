/*
 * Builds an 8-bit grey BMP image in memory and writes byte buffers to disk. GreyBitmap emits the
 * headers, the palette and then the rows through little-endian helpers, so the order of the calls
 * is the file's layout. WriteFile knows nothing of the format and reports failure through its
 * result and an error text.
 */
#include "bitmap.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace wbio {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Lowest byte first: 1078 (0x436) becomes 36 04 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

std::vector<std::uint8_t> GreyBitmap(std::uint32_t width, std::uint32_t height,
                                     const std::uint8_t* pixels) {
  // Width 5 gives a stride of 8, and width 4 stays 4.
  const std::uint32_t stride = (width + 3u) & ~3u;  // rows are padded to four bytes
  const std::uint32_t headers = 14 + 40 + 256 * 4;
  const std::uint32_t imageSize = stride * height;
  std::vector<std::uint8_t> out;
  out.reserve(headers + imageSize);
  // File header.
  out.push_back('B');
  out.push_back('M');
  Put32(out, headers + imageSize);
  Put32(out, 0);
  Put32(out, headers);
  // Information header: 8 bits per pixel, no compression, 256 palette entries.
  Put32(out, 40);
  Put32(out, width);
  // A positive height tells readers that the bottom row comes first.
  Put32(out, height);
  Put16(out, 1);
  Put16(out, 8);
  Put32(out, 0);
  Put32(out, imageSize);
  // Pixels per metre: 500 / 0.0254 is about 19685.
  Put32(out, 19685);  // 500 dpi
  Put32(out, 19685);
  Put32(out, 256);
  Put32(out, 0);
  for (std::uint32_t grey = 0; grey < 256; ++grey) {
    out.push_back(static_cast<std::uint8_t>(grey));
    out.push_back(static_cast<std::uint8_t>(grey));
    out.push_back(static_cast<std::uint8_t>(grey));
    out.push_back(0);
  }
  // Rows bottom-up.
  for (std::uint32_t row = height; row-- > 0;) {
    const std::uint8_t* line = pixels + std::size_t{row} * width;
    out.insert(out.end(), line, line + width);
    out.insert(out.end(), stride - width, 0);
  }
  return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
               std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error shows in the check below.
  out.close();
  if (!out) {
    error = "write failed";
    return false;
  }
  return true;
}

}  // namespace wbio
