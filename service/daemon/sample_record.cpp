/*
 * Builds one contiguous byte buffer that holds a captured fingerprint image in the framework's
 * sample layout. BuildSample works out the offsets and sizes first, allocates the whole buffer
 * once, then fills each header as a local struct and copies it into place through Put, with the
 * pixels last. The resolution fields all come from RecordPixelsPerInch, which turns pixels per
 * millimetre into a whole number that fits the field. Nothing is kept between calls.
 */
#include "sample_record.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace wyn::service {

namespace {

// 100-ns intervals since 1601-01-01, as the framework dates its records.
LONGLONG FileTimeNow() {
  // The seconds from 1601 to 1970, 11644473600, in 100-ns steps.
  constexpr LONGLONG kEpochDifference = 116444736000000000LL;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // One microsecond is ten 100-ns steps, so one second after the 1970 epoch gives
  // 116444736010000000.
  return kEpochDifference + std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
}

// Copies the bytes of a plain struct to any offset, aligned or not. The caller must have sized the
// buffer to hold offset plus the size of the value, since nothing is checked or grown here.
template <class T>
void Put(std::vector<std::uint8_t>& out, std::size_t offset, const T& value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

constexpr USHORT kUnknownResolutionPpi = 500;  // what most fingerprint readers give
constexpr double kMillimetresPerInch = 25.4;

}  // namespace

USHORT RecordPixelsPerInch(double ppmm) {
  // Written as a negated comparison because every comparison with NaN is false; a test for ppmm <=
  // 0 would let NaN through to the cast below.
  if (!(ppmm > 0)) {
    return kUnknownResolutionPpi;
  }
  // Rounding matters: 19.685 pixels per millimetre gives 499.999, which must become 500 and not
  // 499.
  const double ppi = std::round(ppmm * kMillimetresPerInch);
  // Clamped before the cast, since converting a double that is out of range to an integer is
  // undefined. A tiny 0.01 per millimetre rounds to 0 and is raised to 1.
  return static_cast<USHORT>(
      std::clamp(ppi, 1.0, static_cast<double>(std::numeric_limits<USHORT>::max())));
}

std::vector<std::uint8_t> BuildSample(const GreyImage& image, WINBIO_BIR_PURPOSE purpose,
                                      WINBIO_BIR_DATA_FLAGS flags, WINBIO_UNIT_ID unitId) {
  const std::size_t pixels = image.pixels.size();
  const std::size_t headerOffset = sizeof(WINBIO_BIR);
  const std::size_t dataOffset = headerOffset + sizeof(WINBIO_BIR_HEADER);
  const std::size_t dataSize =
      sizeof(WINBIO_BDB_ANSI_381_HEADER) + sizeof(WINBIO_BDB_ANSI_381_RECORD) + pixels;
  // Zero-filled at its final size, so Put can write at fixed offsets.
  std::vector<std::uint8_t> out(dataOffset + dataSize, 0);

  WINBIO_BIR bir{};
  // Each block is given as its size, then its offset from the start of the buffer. Blocks not set
  // here keep size and offset 0.
  bir.HeaderBlock = {static_cast<ULONG>(sizeof(WINBIO_BIR_HEADER)),
                     static_cast<ULONG>(headerOffset)};
  bir.StandardDataBlock = {static_cast<ULONG>(dataSize), static_cast<ULONG>(dataOffset)};
  Put(out, 0, bir);

  WINBIO_BIR_HEADER header{};
  header.ValidFields = 0;
  header.HeaderVersion = 1;
  header.PatronHeaderVersion = 1;
  header.DataFlags = flags;
  header.Type = WINBIO_TYPE_FINGERPRINT;
  header.Subtype = WINBIO_SUBTYPE_NO_INFORMATION;
  header.Purpose = purpose;
  header.DataQuality = -1;  // not computed
  header.CreationDate = FileTimeNow();
  header.BiometricDataFormat = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  Put(out, headerOffset, header);

  WINBIO_BDB_ANSI_381_HEADER ansi{};
  // This length covers both ANSI headers and the pixels, whereas BlockLength below leaves out the
  // first header: for 10000 pixels it is the size of the view record plus 10000.
  ansi.RecordLength = dataSize;
  ansi.FormatIdentifier = WINBIO_ANSI_381_FORMAT_IDENTIFIER;
  ansi.VersionNumber = WINBIO_ANSI_381_VERSION_NUMBER;
  ansi.ProductId = {WINBIO_ANSI_381_FORMAT_OWNER, 0};
  // A unit id the field cannot hold is not said rather than said wrong.
  ansi.CaptureDeviceId =
      unitId <= std::numeric_limits<USHORT>::max() ? static_cast<USHORT>(unitId) : 0;
  ansi.ImageAcquisitionLevel = 31;
  ansi.ScaleUnits = 1;  // pixels per inch
  const USHORT ppi = RecordPixelsPerInch(image.ppmm);
  ansi.HorizontalScanResolution = ppi;
  ansi.VerticalScanResolution = ppi;
  ansi.HorizontalImageResolution = ppi;
  ansi.VerticalImageResolution = ppi;
  ansi.ElementCount = 1;
  ansi.PixelDepth = 8;
  ansi.ImageCompressionAlg = 0;  // uncompressed
  Put(out, dataOffset, ansi);

  WINBIO_BDB_ANSI_381_RECORD record{};
  record.BlockLength = static_cast<ULONG>(sizeof(WINBIO_BDB_ANSI_381_RECORD) + pixels);
  record.HorizontalLineLength = static_cast<USHORT>(image.width);
  record.VerticalLineLength = static_cast<USHORT>(image.height);
  record.Position = WINBIO_ANSI_381_POS_UNKNOWN;
  record.CountOfViews = 1;
  record.ViewNumber = 1;
  record.ImageQuality = 100;
  record.ImpressionType = 0;  // live-scan plain
  Put(out, dataOffset + sizeof ansi, record);

  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (pixels != 0) {
    std::memcpy(out.data() + dataOffset + sizeof ansi + sizeof record, image.pixels.data(), pixels);
  }
  return out;
}

}  // namespace wyn::service
