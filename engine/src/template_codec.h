// What the two template codecs share (template_format.cpp, iso_record.cpp): big-endian byte
// writing and bounds-checked reading, the 6-byte minutia packing both formats use, and the check
// of a template against the limits every record must respect.
//
// Contract
// - ByteReader never reads past its span: a read beyond the end returns false and leaves the
//   output untouched, so a decoder only has to turn that into a kTruncated error.
// - CheckTemplate returns the first rule a template breaks (which impression, which field), or
//   nothing; encoders call it before writing and decoders after reading, so that both formats
//   accept exactly the same templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wyn/engine/engine.h"

namespace wyn::engine::codec {

// Highest ISO finger position code (0 unknown, 1..10 right thumb .. left little finger).
inline constexpr std::uint8_t kMaxFingerPosition = 10;
// Minutia coordinates are 14-bit fields in both formats.
inline constexpr std::uint32_t kMaxCoordinate = (1u << 14) - 1;
inline constexpr std::size_t kMinutiaBytes = 6;

class ByteWriter {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  void Raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  // Overwrites four bytes already written (a length known only at the end).
  void PatchU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
  std::size_t Size() const noexcept { return bytes_.size(); }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
  bool U8(std::uint8_t& v) {
    if (Left() < 1)
      return false;
    v = data_[pos_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (Left() < 2)
      return false;
    v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (Left() < 4)
      return false;
    v = static_cast<std::uint32_t>(data_[pos_]) << 24 |
        static_cast<std::uint32_t>(data_[pos_ + 1]) << 16 |
        static_cast<std::uint32_t>(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  bool Skip(std::size_t n) {
    if (Left() < n)
      return false;
    pos_ += n;
    return true;
  }
  std::size_t Pos() const noexcept { return pos_; }
  std::size_t Left() const noexcept { return data_.size() - pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// The minutia as both formats store it: type in the top 2 bits over a 14-bit x; 2 reserved (zero)
// bits over a 14-bit y; the angle; the quality.
inline void WriteMinutia(ByteWriter& w, const Minutia& m) {
  w.U16(static_cast<std::uint16_t>(static_cast<unsigned>(m.type) << 14 | (m.x & kMaxCoordinate)));
  w.U16(static_cast<std::uint16_t>(m.y & kMaxCoordinate));
  w.U8(m.angle);
  w.U8(m.quality);
}

struct PackedMinutia {
  Minutia minutia;
  unsigned rawType = 0;       // the 2-bit type field, 3 included (not a MinutiaType)
  unsigned reservedBits = 0;  // the 2 bits above y
};

// Reads one minutia (false: not enough bytes). The type is range-checked by CheckMinutia.
inline bool ReadMinutia(ByteReader& r, PackedMinutia& out) {
  std::uint16_t xt = 0, y = 0;
  std::uint8_t angle = 0, quality = 0;
  if (!r.U16(xt) || !r.U16(y) || !r.U8(angle) || !r.U8(quality))
    return false;
  out.rawType = xt >> 14;
  out.reservedBits = y >> 14;
  out.minutia.x = static_cast<std::uint16_t>(xt & kMaxCoordinate);
  out.minutia.y = static_cast<std::uint16_t>(y & kMaxCoordinate);
  out.minutia.angle = angle;
  out.minutia.type = static_cast<MinutiaType>(out.rawType <= 2 ? out.rawType : 0);
  out.minutia.quality = quality;
  return true;
}

inline Error Fail(ErrorCode code, std::string message) {
  return Error{code, std::move(message)};
}

// The rules of one minutia: a known type, inside its impression, a quality of 0..100.
inline std::optional<Error> CheckMinutia(const Minutia& m, unsigned rawType, std::size_t impression,
                                         std::size_t index, std::uint32_t width,
                                         std::uint32_t height) {
  const std::string where =
      "impression " + std::to_string(impression + 1) + ", minutia " + std::to_string(index + 1);
  if (rawType > 2)
    return Fail(ErrorCode::kMalformed, where + ": type " + std::to_string(rawType) +
                                           " is not other (0), ending (1) or bifurcation (2)");
  if (m.x >= width || m.y >= height || m.x > kMaxCoordinate || m.y > kMaxCoordinate)
    return Fail(ErrorCode::kMalformed, where + ": position (" + std::to_string(m.x) + ", " +
                                           std::to_string(m.y) + ") outside the " +
                                           std::to_string(width) + "x" + std::to_string(height) +
                                           " image");
  if (m.quality > 100)
    return Fail(ErrorCode::kMalformed,
                where + ": quality " + std::to_string(m.quality) + " beyond 100");
  return std::nullopt;
}

// The rules of a whole template, the same for both formats (see TEMPLATE_FORMAT.md).
inline std::optional<Error> CheckTemplate(const FingerTemplate& t) {
  if (t.finger > kMaxFingerPosition)
    return Fail(ErrorCode::kMalformed,
                "finger position " + std::to_string(t.finger) + " is not an ISO code (0..10)");
  if (t.impressions.empty())
    return Fail(ErrorCode::kMalformed, "impression count is zero");
  if (t.impressions.size() > kMaxImpressions)
    return Fail(ErrorCode::kOversized, "impression count " + std::to_string(t.impressions.size()) +
                                           " beyond " + std::to_string(kMaxImpressions));
  for (std::size_t i = 0; i < t.impressions.size(); ++i) {
    const Impression& imp = t.impressions[i];
    const std::string where = "impression " + std::to_string(i + 1);
    if (imp.width == 0 || imp.height == 0)
      return Fail(ErrorCode::kMalformed, where + ": image size " + std::to_string(imp.width) + "x" +
                                             std::to_string(imp.height) + " has no pixels");
    if (imp.quality > 100)
      return Fail(ErrorCode::kMalformed,
                  where + ": quality " + std::to_string(imp.quality) + " beyond 100");
    if (imp.minutiae.size() > kMaxMinutiae)
      return Fail(ErrorCode::kOversized, where + ": minutia count " +
                                             std::to_string(imp.minutiae.size()) + " beyond " +
                                             std::to_string(kMaxMinutiae));
    for (std::size_t k = 0; k < imp.minutiae.size(); ++k) {
      const Minutia& m = imp.minutiae[k];
      if (auto e = CheckMinutia(m, static_cast<unsigned>(m.type), i, k, imp.width, imp.height))
        return e;
    }
  }
  return std::nullopt;
}

}  // namespace wyn::engine::codec
