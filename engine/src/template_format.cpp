// The project's own template format, version 1 (engine/TEMPLATE_FORMAT.md): a 12-byte header
// (magic, version, finger, impression count, flags, record length), per impression an 8-byte
// header and 6 bytes per minutia, then a CRC-32 of everything before it. Big-endian throughout.
//
// Contract
// - EncodeTemplate writes any template CheckTemplate accepts and returns no bytes for any other
//   (DecodeTemplate would refuse it anyway).
// - DecodeTemplate accepts exactly what EncodeTemplate writes: the length, the checksum and every
//   field are checked before a template is returned; it reads nothing outside `data`.
#include <algorithm>
#include <array>
#include <cstring>

#include "template_codec.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using namespace codec;

constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'Y', 'N', 'T'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kImpressionHeaderBytes = 8;
constexpr std::size_t kChecksumBytes = 4;
constexpr std::size_t kMaxImpressionBytes = kImpressionHeaderBytes + kMaxMinutiae * kMinutiaBytes;
constexpr std::size_t kMaxRecordBytes =
    kHeaderBytes + kMaxImpressions * kMaxImpressionBytes + kChecksumBytes;
// The format's promise: an impression takes at most 1 KB, even with the record's own header and
// checksum around a single one.
static_assert(kHeaderBytes + kMaxImpressionBytes + kChecksumBytes <= 1024);
static_assert(kMaxMinutiae <= 255 && kMaxImpressions <= 255, "counts are single bytes");

// CRC-32 as Ethernet, zip and PNG have it (reflected polynomial 0xEDB88320, initial value and
// final xor all ones), from a table made at compile time.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data)
    c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string Bytes(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

std::vector<std::uint8_t> EncodeTemplate(const FingerTemplate& finger) {
  if (CheckTemplate(finger))
    return {};
  ByteWriter w;
  w.Raw(kMagic);
  w.U8(kVersion);
  w.U8(finger.finger);
  w.U8(static_cast<std::uint8_t>(finger.impressions.size()));
  w.U8(0);  // flags: none defined in version 1
  const std::size_t lengthAt = w.Size();
  w.U32(0);
  for (const Impression& imp : finger.impressions) {
    w.U16(imp.width);
    w.U16(imp.height);
    w.U16(imp.resolution);
    w.U8(imp.quality);
    w.U8(static_cast<std::uint8_t>(imp.minutiae.size()));
    for (const Minutia& m : imp.minutiae)
      WriteMinutia(w, m);
  }
  w.PatchU32(lengthAt, static_cast<std::uint32_t>(w.Size() + kChecksumBytes));
  std::vector<std::uint8_t> bytes = w.Take();
  const std::uint32_t crc = Crc32(bytes);
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  return bytes;
}

Result<FingerTemplate> DecodeTemplate(std::span<const std::uint8_t> data) {
  // Magic first, so that a short foreign record is called foreign rather than truncated.
  const std::size_t magicSeen = std::min(data.size(), kMagic.size());
  if (magicSeen > 0 && std::memcmp(data.data(), kMagic.data(), magicSeen) != 0)
    return Fail(ErrorCode::kBadMagic, "not a template: magic is not \"WYNT\"");
  if (data.size() < kMagic.size() + 1)
    return Fail(ErrorCode::kTruncated,
                "truncated: " + Bytes(data.size()) + ", the header needs " + Bytes(kHeaderBytes));
  if (data[4] != kVersion)
    return Fail(ErrorCode::kBadVersion, "version " + std::to_string(data[4]) +
                                            " (this build reads version " +
                                            std::to_string(kVersion) + ")");
  if (data.size() < kHeaderBytes + kChecksumBytes)
    return Fail(ErrorCode::kTruncated, "truncated: " + Bytes(data.size()) +
                                           ", the header and checksum need " +
                                           Bytes(kHeaderBytes + kChecksumBytes));

  ByteReader header(data.subspan(5));
  std::uint8_t fingerCode = 0, impressions = 0, flags = 0;
  std::uint32_t length = 0;
  header.U8(fingerCode);
  header.U8(impressions);
  header.U8(flags);
  header.U32(length);
  if (length > kMaxRecordBytes)
    return Fail(ErrorCode::kOversized, "record length " + Bytes(length) + " beyond the format's " +
                                           Bytes(kMaxRecordBytes));
  if (length > data.size())
    return Fail(ErrorCode::kTruncated, "truncated: " + Bytes(data.size()) +
                                           " where the record length says " + Bytes(length));
  if (length < data.size())
    return Fail(ErrorCode::kOversized, "trailing bytes: " + Bytes(data.size()) +
                                           " where the record length says " + Bytes(length));
  if (length < kHeaderBytes + kChecksumBytes)
    return Fail(ErrorCode::kMalformed,
                "record length " + Bytes(length) + " shorter than the header and checksum");

  const std::span<const std::uint8_t> body = data.first(length - kChecksumBytes);
  ByteReader trailer(data.last(kChecksumBytes));
  std::uint32_t stored = 0;
  trailer.U32(stored);
  if (Crc32(body) != stored)
    return Fail(ErrorCode::kBadChecksum, "checksum does not match the record's contents");

  if (flags != 0)
    return Fail(ErrorCode::kMalformed, "flags " + std::to_string(flags) + " (none defined)");
  if (impressions == 0)
    return Fail(ErrorCode::kMalformed, "impression count is zero");
  if (impressions > kMaxImpressions)
    return Fail(ErrorCode::kOversized, "impression count " + std::to_string(impressions) +
                                           " beyond " + std::to_string(kMaxImpressions));

  FingerTemplate out;
  out.finger = fingerCode;
  ByteReader r(body.subspan(kHeaderBytes));
  for (std::size_t i = 0; i < impressions; ++i) {
    const std::string where = "impression " + std::to_string(i + 1);
    Impression imp;
    std::uint8_t count = 0;
    if (!r.U16(imp.width) || !r.U16(imp.height) || !r.U16(imp.resolution) || !r.U8(imp.quality) ||
        !r.U8(count))
      return Fail(ErrorCode::kMalformed, where + ": header runs past the record length");
    if (imp.width == 0 || imp.height == 0)
      return Fail(ErrorCode::kMalformed, where + ": image size " + std::to_string(imp.width) + "x" +
                                             std::to_string(imp.height) + " has no pixels");
    if (count > kMaxMinutiae)
      return Fail(ErrorCode::kOversized, where + ": minutia count " + std::to_string(count) +
                                             " beyond " + std::to_string(kMaxMinutiae));
    imp.minutiae.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      PackedMinutia p;
      if (!ReadMinutia(r, p))
        return Fail(ErrorCode::kMalformed, where + ": minutiae run past the record length");
      if (p.reservedBits != 0)
        return Fail(ErrorCode::kMalformed,
                    where + ", minutia " + std::to_string(k + 1) + ": reserved bits set");
      if (auto e = CheckMinutia(p.minutia, p.rawType, i, k, imp.width, imp.height))
        return *e;
      imp.minutiae.push_back(p.minutia);
    }
    out.impressions.push_back(std::move(imp));
  }
  if (r.Left() != 0)
    return Fail(ErrorCode::kMalformed,
                "record length leaves " + Bytes(r.Left()) + " after the last impression");
  if (auto e = CheckTemplate(out))
    return *e;
  return out;
}

}  // namespace wyn::engine
