// Image decoders for wbiomatch and the benchmarks (see image_files.h). Each format is read
// through one bounds-checked cursor, so that a short or lying file ends in an error message.
#include "image_files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace wyn::tools {
namespace {

// Checked before pixel buffers are sized: the largest image is 16384 * 16384 = 268435456 bytes, so
// width * height is far from overflowing a 64-bit size.
constexpr std::uint32_t kMaxSide = 16384;
constexpr double kMinPlausiblePpmm = 8;
constexpr double kMaxPlausiblePpmm = 80;

double Plausible(double ppmm) {
  return (ppmm >= kMinPlausiblePpmm && ppmm <= kMaxPlausiblePpmm) ? ppmm : 0;
}

// Integer weights that add up to 1000, with 500 added to round to nearest. White gives 255500 /
// 1000 = 255, so the result always fits a byte; pure red gives 76745 / 1000 = 76.
std::uint8_t Luminance(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Little- or big-endian fields at absolute offsets, checked against the data's end.
class Fields {
 public:
  // Holds a view, not a copy: the bytes must outlive this object.
  Fields(std::span<const std::uint8_t> data, bool bigEndian) : data_(data), big_(bigEndian) {}
  // Compares n with what is left after the offset instead of adding the two, so a huge offset or
  // length taken from the file cannot wrap around and pass.
  bool Has(std::size_t offset, std::size_t n) const {
    return offset <= data_.size() && n <= data_.size() - offset;
  }
  // U16 and U32 do not check bounds themselves; callers ask Has for the range first. The bytes 01
  // 2C read as 300 big-endian and as 11265 little-endian.
  std::uint32_t U16(std::size_t at) const {
    return big_ ? (data_[at] << 8 | data_[at + 1]) : (data_[at] | data_[at + 1] << 8);
  }
  std::uint32_t U32(std::size_t at) const {
    return big_ ? (U16(at) << 16 | U16(at + 2)) : (U16(at) | U16(at + 2) << 16);
  }

 private:
  std::span<const std::uint8_t> data_;
  bool big_;
};

std::string Side(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Takes 64-bit values so that a caller can pass a size before narrowing it. Zero is refused too,
// which lets the decoders compute height - 1 without wrapping.
bool SidesOk(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}

// ---- PGM ----------------------------------------------------------------------------------------

ImageOrError DecodePgm(std::span<const std::uint8_t> data) {
  // Starts behind the two bytes "P5", which DetectKind has already matched.
  std::size_t pos = 2;
  // Header numbers, separated by whitespace and '#' comments up to the end of the line.
  auto number = [&](std::uint32_t& out) {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n')
          ++pos;
      } else if (std::strchr(" \t\r\n", data[pos]) != nullptr && data[pos] != 0) {
        ++pos;
      } else {
        break;
      }
    }
    std::uint64_t value = 0;
    const std::size_t start = pos;
    // At most nine digits are taken, so the value stays below 1000000000 and fits the 32-bit
    // result.
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && pos - start < 9)
      value = value * 10 + (data[pos++] - '0');
    out = static_cast<std::uint32_t>(value);
    return pos > start;
  };
  std::uint32_t width = 0, height = 0, maxval = 0;
  if (!number(width) || !number(height) || !number(maxval))
    return std::string("PGM header incomplete (width, height and maximum grey value)");
  if (pos >= data.size())
    return std::string("PGM file ends after its header");
  // Exactly one byte is skipped, because the first pixels may themselves have the value of a
  // space, a newline or '#'.
  ++pos;  // the single whitespace before the pixels
  if (!SidesOk(width, height))
    return "PGM image size " + Side(width, height) + " out of range";
  if (maxval == 0 || maxval > 255)
    return "PGM maximum grey value " + std::to_string(maxval) + " (only 8-bit images are read)";
  const std::size_t count = std::size_t{width} * height;
  // Tested before the image is allocated, so a short file with a large stated size costs no
  // memory. Bytes after the last pixel are ignored.
  if (data.size() - pos < count)
    return "PGM pixels truncated: " + std::to_string(data.size() - pos) + " bytes for " +
           Side(width, height);
  GreyImage image{width, height, 0, {}};
  image.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + count));
  // Stretches the grey range to 0..255: with a maximum of 15, a pixel of 7 becomes 7 * 255 / 15 =
  // 119. Pixels above the stated maximum are clamped first, else the result could exceed a byte.
  if (maxval != 255) {
    for (std::uint8_t& p : image.pixels)
      p = static_cast<std::uint8_t>(std::min<unsigned>(p, maxval) * 255u / maxval);
  }
  return image;
}

// ---- BMP ----------------------------------------------------------------------------------------

ImageOrError DecodeBmp(std::span<const std::uint8_t> data) {
  const Fields f(data, false);
  // 54 bytes are the 14-byte file header and the shortest info header accepted, 40 bytes; this one
  // check covers all the fixed fields read below.
  if (!f.Has(0, 54))
    return std::string("BMP headers truncated");
  const std::uint32_t pixelsAt = f.U32(10);
  const std::uint32_t infoSize = f.U32(14);
  if (infoSize < 40)
    return "BMP info header of " + std::to_string(infoSize) + " bytes (only 40 and longer read)";
  const std::int32_t rawWidth = static_cast<std::int32_t>(f.U32(18));
  const std::int32_t rawHeight = static_cast<std::int32_t>(f.U32(22));
  const std::uint32_t bits = f.U16(28);
  const std::uint32_t compression = f.U32(30);
  const std::int32_t xPerMetre = static_cast<std::int32_t>(f.U32(38));
  std::uint32_t colours = f.U32(46);
  // A negative height marks rows stored top to bottom; otherwise the bottom row comes first.
  const bool topDown = rawHeight < 0;
  // A negative width has no such meaning, so it becomes 0 and SidesOk refuses it.
  const std::uint64_t width = rawWidth < 0 ? 0 : static_cast<std::uint64_t>(rawWidth);
  // Widened before the negation, since the lowest 32-bit value has no positive 32-bit counterpart.
  const std::uint64_t height =
      topDown ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(rawHeight))
              : static_cast<std::uint64_t>(rawHeight);
  if (!SidesOk(width, height))
    return "BMP image size " + std::to_string(rawWidth) + "x" + std::to_string(rawHeight) +
           " out of range";
  if (compression != 0)
    return "BMP compression " + std::to_string(compression) + " (only uncompressed images read)";
  if (bits != 8 && bits != 24)
    return "BMP of " + std::to_string(bits) + " bits per pixel (8 and 24 are read)";

  std::uint8_t grey[256];
  if (bits == 8) {
    // A count of 0 stands for the full palette, and a larger count than 8-bit pixels can address
    // is cut to it.
    if (colours == 0 || colours > 256)
      colours = 256;
    // The palette follows the info header, whose length varies, so its place comes from infoSize
    // rather than a fixed 54.
    const std::size_t paletteAt = 14 + std::size_t{infoSize};
    if (!f.Has(paletteAt, std::size_t{colours} * 4))
      return std::string("BMP palette truncated");
    // Fills all 256 slots, repeating the last palette colour past the end, so that the pixel loop
    // can look up whatever byte it meets. Entries are stored blue, green, red, then one unused
    // byte.
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::size_t at = paletteAt + 4 * std::size_t{std::min(i, colours - 1)};
      grey[i] = Luminance(data[at + 2], data[at + 1], data[at]);
    }
  }
  // Rows are padded to multiples of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (120 + 31) /
  // 32 * 4 = 16.
  const std::size_t stride = (width * bits + 31) / 32 * 4;
  // The last stored row is counted without its padding, so files that leave that padding out are
  // still read.
  if (!f.Has(pixelsAt, stride * (height - 1) + (width * bits + 7) / 8))
    return "BMP pixels truncated for " + Side(width, height);
  GreyImage image{static_cast<std::uint32_t>(width),
                  static_cast<std::uint32_t>(height),
                  Plausible(xPerMetre / 1000.0),
                  {}};
  image.pixels.resize(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    // Output rows run top to bottom, so a bottom-up file is read from its last stored row
    // backwards.
    const std::uint8_t* row = data.data() + pixelsAt + stride * (topDown ? y : height - 1 - y);
    std::uint8_t* out = image.pixels.data() + y * width;
    for (std::size_t x = 0; x < width; ++x)
      out[x] = bits == 8 ? grey[row[x]] : Luminance(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
  }
  return image;
}

// ---- TIFF ---------------------------------------------------------------------------------------

ImageOrError DecodeTiff(std::span<const std::uint8_t> data) {
  // Reads the first byte before a length check, so callers must come through DetectKind, which has
  // matched four bytes by then. 'M' selects big-endian.
  const Fields f(data, data[0] == 'M');
  if (!f.Has(0, 8))
    return std::string("TIFF header truncated");
  const std::uint32_t ifd = f.U32(4);
  if (!f.Has(ifd, 2))
    return std::string("TIFF directory outside the file");
  const std::uint32_t entries = f.U16(ifd);
  // Covers the whole directory at 12 bytes an entry, so the loop can read each entry without
  // further checks.
  if (!f.Has(ifd + 2, std::size_t{entries} * 12))
    return std::string("TIFF directory truncated");

  // These values stand when a tag is absent. With bits starting at 1, a file that does not state
  // its sample depth is refused below.
  std::uint32_t width = 0, height = 0, bits = 1, compression = 1, photometric = 1, samples = 1;
  // The largest value puts the whole image in one strip; unit 2 is the inch.
  std::uint32_t rowsPerStrip = 0xFFFFFFFFu, resolutionUnit = 2;
  std::uint32_t stripCount = 0, stripOffsetsAt = 0, stripOffsetsType = 0;
  std::uint32_t byteCountsAt = 0, byteCountsType = 0, byteCountsCount = 0;
  double xResolution = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * std::size_t{i};
    const std::uint32_t tag = f.U16(e), type = f.U16(e + 2), count = f.U32(e + 4);
    // A SHORT or LONG single value sits in the entry itself.
    const std::uint32_t value = type == 3 ? f.U16(e + 8) : f.U32(e + 8);
    const std::size_t size = type == 3 ? 2 : 4;
    // Where an array of `count` values is: inline when it fits in 4 bytes.
    const std::uint32_t arrayAt =
        std::size_t{count} * size <= 4 ? static_cast<std::uint32_t>(e + 8) : f.U32(e + 8);
    switch (tag) {
      case 256:
        width = value;
        break;
      case 257:
        height = value;
        break;
      case 258:
        bits = value;
        break;  // one sample per pixel: the first value is the only one
      case 259:
        compression = value;
        break;
      case 262:
        photometric = value;
        break;
      case 277:
        samples = value;
        break;
      case 278:
        rowsPerStrip = value;
        break;
      case 296:
        resolutionUnit = value;
        break;
      case 273:
        stripCount = count;
        stripOffsetsAt = arrayAt;
        stripOffsetsType = type;
        break;
      case 279:
        byteCountsCount = count;
        byteCountsAt = arrayAt;
        byteCountsType = type;
        break;
      case 282:
        // Type 5 is a fraction kept elsewhere in the file, so value is its offset: 5000000 over
        // 10000 gives 500. A zero denominator or an offset outside the file leaves the resolution
        // unknown rather than failing the image.
        if (type == 5 && f.Has(value, 8) && f.U32(value + 4) != 0)
          xResolution = static_cast<double>(f.U32(value)) / f.U32(value + 4);
        break;
      default:
        break;
    }
  }
  if (!SidesOk(width, height))
    return "TIFF image size " + Side(width, height) + " out of range";
  if (compression != 1)
    return "TIFF compression " + std::to_string(compression) + " (only uncompressed images read)";
  if (bits != 8 || samples != 1)
    return "TIFF of " + std::to_string(samples) + " samples of " + std::to_string(bits) +
           " bits per pixel (8-bit grey is read)";
  if (photometric > 1)
    return "TIFF photometric interpretation " + std::to_string(photometric) +
           " (only grey images read)";
  if (rowsPerStrip == 0)
    return std::string("TIFF rows per strip of zero");
  // Rounds up, in 64 bits because the default rowsPerStrip would wrap a 32-bit sum. A height of
  // 300 with 128 rows per strip gives 427 / 128 = 3 strips.
  const std::uint64_t strips = (std::uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip;
  const std::size_t offsetSize = stripOffsetsType == 3 ? 2 : 4;
  if (stripCount < strips || (stripOffsetsType != 3 && stripOffsetsType != 4) ||
      !f.Has(stripOffsetsAt, std::size_t{stripCount} * offsetSize))
    return std::string("TIFF strip offsets missing or truncated");
  // Byte counts are optional: without a usable array the strips are checked against the file's end
  // alone.
  const bool haveCounts =
      byteCountsCount >= strips && (byteCountsType == 3 || byteCountsType == 4) &&
      f.Has(byteCountsAt, byteCountsCount * std::size_t{byteCountsType == 3 ? 2u : 4u});

  GreyImage image{width, height, 0, {}};
  image.pixels.resize(std::size_t{width} * height);
  for (std::uint64_t s = 0; s < strips; ++s) {
    const std::size_t at = stripOffsetsAt + s * offsetSize;
    const std::uint32_t offset = offsetSize == 2 ? f.U16(at) : f.U32(at);
    const std::uint64_t firstRow = s * rowsPerStrip;
    // The last strip may be shorter: with 300 rows in strips of 128, the third starts at row 256
    // and holds 44.
    const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, height - firstRow);
    const std::size_t bytes = rows * width;
    if (haveCounts) {
      const std::size_t countAt = byteCountsAt + s * (byteCountsType == 3 ? 2 : 4);
      const std::uint32_t stated = byteCountsType == 3 ? f.U16(countAt) : f.U32(countAt);
      // A strip may state more bytes than its rows need; the surplus is not copied.
      if (stated < bytes)
        return "TIFF strip " + std::to_string(s) + " holds fewer bytes than its rows";
    }
    if (!f.Has(offset, bytes))
      return "TIFF strip " + std::to_string(s) + " outside the file";
    std::memcpy(image.pixels.data() + firstRow * width, data.data() + offset, bytes);
  }
  // Here 0 means white, so the pixels are inverted to the 0-is-black scale of the other decoders.
  if (photometric == 0) {
    for (std::uint8_t& p : image.pixels)
      p = static_cast<std::uint8_t>(255 - p);
  }
  // Converts pixels per inch or per centimetre to millimetres: 500 / 25.4 = 19.685. With another
  // unit ppmm stays 0.
  if (resolutionUnit == 2)
    image.ppmm = Plausible(xResolution / 25.4);
  else if (resolutionUnit == 3)
    image.ppmm = Plausible(xResolution / 10);
  return image;
}

}  // namespace

FileKind DetectKind(std::span<const std::uint8_t> b) noexcept {
  auto starts = [&](std::initializer_list<std::uint8_t> prefix) {
    // The size test comes first, so short or empty input simply fails to match and ends as
    // kUnknown.
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  if (starts({'W', 'Y', 'N', 'T'}))
    return FileKind::kOwnTemplate;
  if (starts({'F', 'M', 'R', 0}))
    return FileKind::kIsoRecord;
  if (starts({'P', '5'}))
    return FileKind::kPgm;
  if (starts({'B', 'M'}))
    return FileKind::kBmp;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}))
    return FileKind::kTiff;
  return FileKind::kUnknown;
}

ImageOrError DecodeImage(std::span<const std::uint8_t> bytes) {
  switch (DetectKind(bytes)) {
    case FileKind::kPgm:
      return DecodePgm(bytes);
    case FileKind::kBmp:
      return DecodeBmp(bytes);
    case FileKind::kTiff:
      return DecodeTiff(bytes);
    case FileKind::kOwnTemplate:
    case FileKind::kIsoRecord:
      return std::string("a template record, not an image");
    case FileKind::kUnknown:
      break;
  }
  return std::string("not an image this program reads (PGM P5, BMP, TIFF; raw with --raw)");
}

ImageOrError DecodeRaw(std::span<const std::uint8_t> bytes, std::uint32_t width,
                       std::uint32_t height) {
  if (!SidesOk(width, height))
    return "raw image size " + Side(width, height) + " out of range";
  // Raw data has no header to confirm the size, so a surplus is refused as well as a shortage: it
  // suggests wrong dimensions, which would skew the rows.
  if (bytes.size() != std::size_t{width} * height)
    return "raw image of " + std::to_string(bytes.size()) + " bytes, where " + Side(width, height) +
           " needs " + std::to_string(std::size_t{width} * height);
  return GreyImage{width, height, 0, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Stream buffer iterators copy the bytes unformatted, whitespace included, and replace what the
  // vector held. An empty file gives an empty vector and success.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because buffered bytes may reach the file only now. A failed open or
  // write also leaves the stream in a failed state, so the single test covers all three steps.
  out.close();
  if (!out) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace wyn::tools
