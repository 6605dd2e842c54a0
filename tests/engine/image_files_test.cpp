// wbiomatch's image decoders: one small picture written in every format and layout they read
// decodes to the same pixels; every truncation of each file is an error, never a crash.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using wyn::tools::DecodeImage;
using wyn::tools::GreyImage;

constexpr std::uint32_t kW = 5, kH = 3;  // an odd width: BMP rows are padded

// The fifteen values are the multiples of 17 from 0 to 238. They all fit in a byte and all differ,
// so a swapped row, column or single pixel shows up as a wrong value.
std::uint8_t Pixel(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(17 * x + 85 * y);
}

// Low byte first. The casts keep only the low 16 bits of v.
void Le16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Le32(Bytes& b, std::uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Be16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// The high half goes first, and Be16 then orders the bytes within each half.
void Be32(Bytes& b, std::uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}

Bytes Pgm() {
  // The comment line makes the decoder skip text between the magic and the size.
  const std::string header = "P5\n# a comment\n5 3\n255\n";
  Bytes b(header.begin(), header.end());
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      b.push_back(Pixel(x, y));
  return b;
}

// 8-bit with a grey palette stored bottom-up, or 24-bit stored top-down; 500 ppi stated.
Bytes Bmp(unsigned bits) {
  // Rows are rounded up to a multiple of four bytes. At 8 bits, (40 + 31) / 32 * 4 gives 8, with 3
  // bytes of padding; at 24 bits, (120 + 31) / 32 * 4 gives 16, with 1.
  const std::uint32_t stride = (kW * bits + 31) / 32 * 4;
  const std::uint32_t palette = bits == 8 ? 1024 : 0;
  // 54 is the 14-byte file header plus the 40-byte info header; the palette, if there is one, sits
  // between them and the pixels.
  const std::uint32_t offset = 54 + palette;
  Bytes b = {'B', 'M'};
  Le32(b, offset + stride * kH);
  Le32(b, 0);
  Le32(b, offset);
  Le32(b, 40);
  Le32(b, kW);
  // A positive height means rows stored bottom-up, a negative one top-down, so the 24-bit file
  // states -3.
  Le32(b, bits == 8 ? kH : static_cast<std::uint32_t>(-static_cast<std::int32_t>(kH)));
  Le16(b, 1);
  Le16(b, bits);
  Le32(b, 0);
  Le32(b, stride * kH);
  // Pixels per metre, horizontal and then vertical: 19685 is 19.685 per millimetre, or 500 per
  // inch.
  Le32(b, 19685);
  Le32(b, 19685);
  Le32(b, bits == 8 ? 256 : 0);
  Le32(b, 0);
  // Entry i is the grey i, so a pixel's index equals its grey value. The fourth byte of an entry
  // is reserved.
  for (unsigned i = 0; i < palette / 4; ++i)
    b.insert(b.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                       static_cast<std::uint8_t>(i), 0});
  for (std::uint32_t row = 0; row < kH; ++row) {
    // In the 8-bit file the first stored row is y = 2, the bottom one.
    const std::uint32_t y = bits == 8 ? kH - 1 - row : row;
    std::size_t written = 0;
    for (std::uint32_t x = 0; x < kW; ++x) {
      // At 24 bits this writes the same value for blue, green and red, so the pixel is a pure
      // grey.
      for (unsigned c = 0; c < bits / 8; ++c, ++written)
        b.push_back(Pixel(x, y));
    }
    for (; written < stride; ++written)
      b.push_back(0);
  }
  return b;
}

// Little-endian in one strip, BlackIsZero; or big-endian in strips of two rows, WhiteIsZero,
// with 500 pixels per inch stated.
Bytes Tiff(bool bigEndian) {
  Bytes b;
  auto u16 = [&](unsigned v) { bigEndian ? Be16(b, v) : Le16(b, v); };
  auto u32 = [&](std::uint32_t v) { bigEndian ? Be32(b, v) : Le32(b, v); };
  // Two rows per strip split three rows into a full strip and a short one, (3 + 2 - 1) / 2 = 2.
  // The little-endian file has just one strip.
  const unsigned rowsPerStrip = bigEndian ? 2 : kH;
  const unsigned strips = (kH + rowsPerStrip - 1) / rowsPerStrip;
  const unsigned entries = 11;
  // Must agree with what is written below: with 11 entries the arrays start at 8 + 2 + 132 + 4 =
  // 146 and the pixels at 146 + 16 + 8 = 170. Adding an entry means raising the count, or every
  // offset is wrong.
  const std::uint32_t arrays = 8 + 2 + 12 * entries + 4;  // offsets, counts, resolution
  const std::uint32_t pixels = arrays + 8 * 2 + 8;
  b = bigEndian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  u32(8);
  u16(entries);
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    // A single 16-bit value occupies the first two bytes of the four-byte field. Written as 32
    // bits in big-endian order it would land in the last two and read as 0.
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  entry(256, 3, 1, kW);
  entry(257, 3, 1, kH);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, bigEndian ? 0 : 1);
  // A single offset fits in the entry itself; two do not, so the entry then points to the array at
  // 146. The byte counts at 154 follow the same rule.
  entry(273, 4, strips, strips == 1 ? pixels : arrays);
  entry(277, 3, 1, 1);
  entry(278, 3, 1, rowsPerStrip);
  entry(279, 4, strips, strips == 1 ? kW * kH : arrays + 8);
  entry(282, 5, 1, arrays + 16);
  entry(296, 3, 1, 2);
  u32(0);
  // Big-endian: offsets 170 and 180, lengths 10 and 5. With one strip no entry refers to these
  // words, but they are still written so that the pixels stay at 170.
  u32(pixels);
  u32(pixels + rowsPerStrip * kW);
  u32(rowsPerStrip * kW);
  u32((kH - rowsPerStrip) * kW);
  u32(500);
  u32(1);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      b.push_back(bigEndian ? static_cast<std::uint8_t>(255 - Pixel(x, y)) : Pixel(x, y));
  return b;
}

struct Format {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the name in place of the
  // struct's raw bytes.
  friend void PrintTo(const Format& c, std::ostream* os) { *os << c.name; }
  // A plain function pointer, so the lambdas passed below may not capture anything.
  Bytes (*make)();
  double ppmm;          // what the file states
  std::size_t padding;  // bytes at the end that hold no pixel (a BMP row's padding)
};

class ImageFormat : public testing::TestWithParam<Format> {};

TEST_P(ImageFormat, DecodesToThePixelsWritten) {
  // The message after the assertion is evaluated only on failure, when the variant holds the error
  // text. On success that std::get would throw.
  auto decoded = DecodeImage(GetParam().make());
  ASSERT_TRUE(std::holds_alternative<GreyImage>(decoded)) << std::get<std::string>(decoded);
  const GreyImage& image = std::get<GreyImage>(decoded);
  ASSERT_EQ(image.width, kW);
  ASSERT_EQ(image.height, kH);
  EXPECT_NEAR(image.ppmm, GetParam().ppmm, 0.01);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      EXPECT_EQ(image.pixels[y * kW + x], Pixel(x, y)) << x << "," << y;
}

TEST_P(ImageFormat, EveryTruncationIsAnError) {
  const Bytes whole = GetParam().make();
  // Stops before the padding, since a file that lost only padding still has every pixel. The 8-bit
  // BMP has 1102 bytes, so the longest part tried is 1098 bytes and lacks the last pixel.
  for (std::size_t n = 0; n < whole.size() - GetParam().padding; ++n) {
    // A copy of exactly n bytes, so that a read past them is caught under the sanitizers.
    const Bytes part(whole.begin(), whole.begin() + static_cast<long>(n));
    EXPECT_TRUE(std::holds_alternative<std::string>(DecodeImage(part))) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageFormat,
    testing::Values(Format{"pgm", Pgm, 0, 0}, Format{"bmp8", [] { return Bmp(8); }, 19.685, 3},
                    Format{"bmp24", [] { return Bmp(24); }, 19.685, 1},
                    Format{"tiff_le", [] { return Tiff(false); }, 500 / 25.4, 0},
                    Format{"tiff_be_strips_inverted", [] { return Tiff(true); }, 500 / 25.4, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ImageFiles, RefusesWhatItDoesNotRead) {
  // The 30 bytes added are the full 15 pixels at two bytes each, so the file is complete and must
  // be refused for its depth, not for its length.
  Bytes pgm16 = {'P', '5', ' ', '5', ' ', '3', ' ', '6', '5', '5', '3', '5', '\n'};
  pgm16.resize(pgm16.size() + 30, 0);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"16-bit PGM", pgm16},
      {"template", {'W', 'Y', 'N', 'T', 1, 0}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_TRUE(std::holds_alternative<std::string>(DecodeImage(bytes))) << name;
  // Raw pixels have no header, so the length must fit the size given: 5 x 3 needs 15 bytes and 14
  // is an error.
  EXPECT_TRUE(std::holds_alternative<std::string>(wyn::tools::DecodeRaw(Bytes(14), kW, kH)));
  EXPECT_TRUE(std::holds_alternative<GreyImage>(wyn::tools::DecodeRaw(Bytes(15), kW, kH)));
  EXPECT_EQ(wyn::tools::DetectKind(Bytes{'F', 'M', 'R', 0}), wyn::tools::FileKind::kIsoRecord);
}

}  // namespace
