// The ISO/IEC 19794-2:2005 finger minutiae record (engine/TEMPLATE_FORMAT.md, second part).
//
// Layout, big-endian:
//   record header, 24 bytes: "FMR\0", " 20\0", record length (4 bytes, the whole record),
//     capture equipment (4 bits certification, 12 bits device id), image width, image height,
//     x resolution, y resolution (pixels per centimetre), number of finger views, reserved byte;
//   per finger view: finger position, view number (high 4 bits) and impression type (low 4 bits),
//     finger quality, number of minutiae, 6 bytes per minutia, extended data length (2 bytes)
//     followed by that many bytes of extended data blocks.
//
// Contract
// - ToIsoRecord writes one view per impression (view numbers 0, 1, ..., impression type 0
//   "live-scan plain", equipment 0, no extended data) for any template CheckTemplate accepts, and
//   no bytes for any other. The record has one image size: the largest width and height among
//   the impressions, and the first impression's resolution; so a round trip is lossless whenever
//   the impressions share their geometry (every template the engine builds from one reader).
// - FromIsoRecord reads any record of that edition whose fields the engine can hold: one finger
//   position shared by every view, at most kMaxImpressions views of at most kMaxMinutiae
//   minutiae each. Extended data is skipped; the view number, impression type and equipment are
//   not kept; the y resolution is taken to equal the x resolution. Reads nothing outside `data`.
#include <algorithm>
#include <array>
#include <cstring>

#include "template_codec.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using namespace codec;

constexpr std::array<std::uint8_t, 4> kIdentifier = {'F', 'M', 'R', 0};
constexpr std::array<std::uint8_t, 4> kVersion = {' ', '2', '0', 0};
constexpr std::size_t kHeaderBytes = 24;
constexpr std::uint8_t kLiveScanPlain = 0;

std::string Bytes(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

bool StartsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> prefix,
                std::size_t offset) {
  if (data.size() <= offset)
    return true;
  const std::size_t n = std::min(prefix.size(), data.size() - offset);
  return std::memcmp(data.data() + offset, prefix.data(), n) == 0;
}

}  // namespace

std::vector<std::uint8_t> ToIsoRecord(const FingerTemplate& finger) {
  if (CheckTemplate(finger))
    return {};
  std::uint16_t width = 0, height = 0;
  for (const Impression& imp : finger.impressions) {
    width = std::max(width, imp.width);
    height = std::max(height, imp.height);
  }
  const std::uint16_t resolution = finger.impressions.front().resolution;

  ByteWriter w;
  w.Raw(kIdentifier);
  w.Raw(kVersion);
  w.U32(0);  // record length, patched below
  w.U16(0);  // capture equipment: no certification, device unknown
  w.U16(width);
  w.U16(height);
  w.U16(resolution);
  w.U16(resolution);
  w.U8(static_cast<std::uint8_t>(finger.impressions.size()));
  w.U8(0);
  for (std::size_t i = 0; i < finger.impressions.size(); ++i) {
    const Impression& imp = finger.impressions[i];
    w.U8(finger.finger);
    w.U8(static_cast<std::uint8_t>(i << 4 | kLiveScanPlain));
    w.U8(imp.quality);
    w.U8(static_cast<std::uint8_t>(imp.minutiae.size()));
    for (const Minutia& m : imp.minutiae)
      WriteMinutia(w, m);
    w.U16(0);  // no extended data
  }
  w.PatchU32(8, static_cast<std::uint32_t>(w.Size()));
  return w.Take();
}

Result<FingerTemplate> FromIsoRecord(std::span<const std::uint8_t> data) {
  if (!StartsWith(data, kIdentifier, 0))
    return Fail(ErrorCode::kBadMagic, "not a finger minutiae record: identifier is not \"FMR\"");
  if (!StartsWith(data, kVersion, kIdentifier.size()))
    return Fail(ErrorCode::kBadVersion,
                "version is not \" 20\" (this build reads the 2005 record)");
  if (data.size() < kHeaderBytes)
    return Fail(ErrorCode::kTruncated,
                "truncated: " + Bytes(data.size()) + ", the header needs " + Bytes(kHeaderBytes));

  ByteReader r(data);
  r.Skip(8);
  std::uint32_t length = 0;
  std::uint16_t equipment = 0, width = 0, height = 0, xResolution = 0, yResolution = 0;
  std::uint8_t views = 0, reserved = 0;
  r.U32(length);
  r.U16(equipment);
  r.U16(width);
  r.U16(height);
  r.U16(xResolution);
  r.U16(yResolution);
  r.U8(views);
  r.U8(reserved);
  if (length > data.size())
    return Fail(ErrorCode::kTruncated, "truncated: " + Bytes(data.size()) +
                                           " where the record length says " + Bytes(length));
  if (length < data.size())
    return Fail(ErrorCode::kOversized, "trailing bytes: " + Bytes(data.size()) +
                                           " where the record length says " + Bytes(length));
  if (width == 0 || height == 0)
    return Fail(ErrorCode::kMalformed, "image size " + std::to_string(width) + "x" +
                                           std::to_string(height) + " has no pixels");
  if (views == 0)
    return Fail(ErrorCode::kMalformed, "number of finger views is zero");
  if (views > kMaxImpressions)
    return Fail(ErrorCode::kOversized, "number of finger views " + std::to_string(views) +
                                           " beyond " + std::to_string(kMaxImpressions));

  FingerTemplate out;
  for (std::size_t i = 0; i < views; ++i) {
    const std::string where = "finger view " + std::to_string(i + 1);
    std::uint8_t position = 0, viewAndType = 0, quality = 0, count = 0;
    if (!r.U8(position) || !r.U8(viewAndType) || !r.U8(quality) || !r.U8(count))
      return Fail(ErrorCode::kTruncated, where + ": header runs past the end of the record");
    if (position > kMaxFingerPosition)
      return Fail(ErrorCode::kMalformed, where + ": finger position " + std::to_string(position) +
                                             " is not a code of 0..10");
    if (i == 0)
      out.finger = position;
    else if (position != out.finger)
      return Fail(ErrorCode::kMalformed, where + ": finger position " + std::to_string(position) +
                                             " differs from the first view's " +
                                             std::to_string(out.finger));
    if (quality > 100)
      return Fail(ErrorCode::kMalformed,
                  where + ": finger quality " + std::to_string(quality) + " beyond 100");
    if (count > kMaxMinutiae)
      return Fail(ErrorCode::kOversized, where + ": number of minutiae " + std::to_string(count) +
                                             " beyond " + std::to_string(kMaxMinutiae));
    Impression imp;
    imp.width = width;
    imp.height = height;
    imp.resolution = xResolution;
    imp.quality = quality;
    imp.minutiae.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      PackedMinutia p;
      if (!ReadMinutia(r, p))
        return Fail(ErrorCode::kTruncated, where + ": minutiae run past the end of the record");
      if (auto e = CheckMinutia(p.minutia, p.rawType, i, k, width, height)) {
        e->message.replace(0, std::string("impression").size(), "finger view");
        return *e;
      }
      imp.minutiae.push_back(p.minutia);
    }
    std::uint16_t extended = 0;
    if (!r.U16(extended))
      return Fail(ErrorCode::kTruncated,
                  where + ": extended data length runs past the end of the record");
    if (!r.Skip(extended))
      return Fail(ErrorCode::kTruncated, where + ": extended data of " + Bytes(extended) +
                                             " runs past the end of the record");
    out.impressions.push_back(std::move(imp));
  }
  if (r.Left() != 0)
    return Fail(ErrorCode::kMalformed,
                "record length mismatch: " + Bytes(r.Left()) + " left after the last finger view");
  if (auto e = CheckTemplate(out))
    return *e;
  return out;
}

}  // namespace wyn::engine
