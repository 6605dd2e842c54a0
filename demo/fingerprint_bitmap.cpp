#include "fingerprint_bitmap.h"

#include <cstring>
#include <limits>

#include "wyn/exception.h"

namespace wyn::demo {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kColourCount = 256;
constexpr std::uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize + kColourCount * 4;

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::array<std::uint8_t, 256> MakeGreyMap() {
  const auto& palette = SamplePalette();
  std::array<std::uint8_t, 256> map{};
  for (unsigned grey = 0; grey < 256; ++grey) {
    unsigned best = 0;
    unsigned bestDistance = std::numeric_limits<unsigned>::max();
    for (unsigned i = 0; i < palette.size(); ++i) {
      const int dr = palette[i].Red - static_cast<int>(grey);
      const int dg = palette[i].Green - static_cast<int>(grey);
      const int db = palette[i].Blue - static_cast<int>(grey);
      const auto distance = static_cast<unsigned>(dr * dr + dg * dg + db * db);
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    map[grey] = static_cast<std::uint8_t>(best);
  }
  return map;
}

}  // namespace

const std::array<TPaletteEntry, 256>& SamplePalette() {
  static const std::array<TPaletteEntry, 256> palette = [] {
    std::array<TPaletteEntry, 256> entries{};
    for (unsigned i = 0; i < entries.size(); ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      entries[i] = {v, v, v, 0};
    }
    return entries;
  }();
  return palette;
}

std::uint8_t NearestPaletteIndex(std::uint8_t aGrey) {
  static const std::array<std::uint8_t, 256> map = MakeGreyMap();
  return map[aGrey];
}

std::vector<std::uint8_t> EncodeSampleBitmap(const std::uint8_t* aPixels, std::uint32_t aWidth,
                                             std::uint32_t aHeight) {
  const std::uint64_t stride = (std::uint64_t{aWidth} + 3) & ~std::uint64_t{3};
  const std::uint64_t imageSize = stride * aHeight;
  if (aWidth > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      aHeight > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      imageSize + kPixelOffset > std::numeric_limits<std::uint32_t>::max()) {
    throw Exception(u"The captured image is too large to be saved as a bitmap.");
  }
  std::vector<std::uint8_t> file(static_cast<std::size_t>(kPixelOffset + imageSize), 0);

  // BITMAPFILEHEADER
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<std::uint32_t>(file.size()));
  Put32(file, 10, kPixelOffset);
  // BITMAPINFOHEADER; a positive height stores the bottom row first.
  Put32(file, 14, kInfoHeaderSize);
  Put32(file, 18, aWidth);
  Put32(file, 22, aHeight);
  Put16(file, 26, 1);  // planes
  Put16(file, 28, 8);  // bits per pixel
  Put32(file, 30, 0);  // BI_RGB
  Put32(file, 34, static_cast<std::uint32_t>(imageSize));
  Put32(file, 46, kColourCount);
  // Colour table.
  std::memcpy(file.data() + kFileHeaderSize + kInfoHeaderSize, SamplePalette().data(),
              kColourCount * sizeof(TPaletteEntry));
  // Rows. The colour table is the grey ramp, so a grey level is its own index (the nearest entry
  // of every grey is the exact one): each row is copied as it is; the padding stays zero.
  for (std::uint32_t y = 0; y < aHeight && aWidth != 0; ++y) {
    const std::uint8_t* source = aPixels + std::size_t{y} * aWidth;
    std::uint8_t* row = file.data() + kPixelOffset + (aHeight - 1 - y) * stride;
    std::memcpy(row, source, aWidth);
  }
  return file;
}

std::u16string SampleBitmapPath(const std::u16string& aTempFolder) {
  std::u16string path = aTempFolder;
  if (path.empty() || (path.back() != u'/' && path.back() != u'\\')) {
    path += PathDelimiter();
  }
  return path + u"fingerprint.bmp";
}

}  // namespace wyn::demo
