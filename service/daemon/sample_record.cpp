#include "sample_record.h"

#include <chrono>
#include <cstring>

namespace wyn::service {

namespace {

// 100-ns intervals since 1601-01-01, as the framework dates its records.
LONGLONG FileTimeNow() {
  constexpr LONGLONG kEpochDifference = 116444736000000000LL;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return kEpochDifference + std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
}

template <class T>
void Put(std::vector<std::uint8_t>& out, std::size_t offset, const T& value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

}  // namespace

std::vector<std::uint8_t> BuildSample(const GreyImage& image, WINBIO_BIR_PURPOSE purpose,
                                      WINBIO_BIR_DATA_FLAGS flags) {
  const std::size_t pixels = image.pixels.size();
  const std::size_t headerOffset = sizeof(WINBIO_BIR);
  const std::size_t dataOffset = headerOffset + sizeof(WINBIO_BIR_HEADER);
  const std::size_t dataSize =
      sizeof(WINBIO_BDB_ANSI_381_HEADER) + sizeof(WINBIO_BDB_ANSI_381_RECORD) + pixels;
  std::vector<std::uint8_t> out(dataOffset + dataSize, 0);

  WINBIO_BIR bir{};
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
  ansi.RecordLength = dataSize;
  ansi.FormatIdentifier = WINBIO_ANSI_381_FORMAT_IDENTIFIER;
  ansi.VersionNumber = WINBIO_ANSI_381_VERSION_NUMBER;
  ansi.ProductId = {WINBIO_ANSI_381_FORMAT_OWNER, 0};
  ansi.ImageAcquisitionLevel = 31;
  ansi.ScaleUnits = 1;  // pixels per inch
  ansi.HorizontalScanResolution = 500;
  ansi.VerticalScanResolution = 500;
  ansi.HorizontalImageResolution = 500;
  ansi.VerticalImageResolution = 500;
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

  if (pixels != 0) {
    std::memcpy(out.data() + dataOffset + sizeof ansi + sizeof record, image.pixels.data(), pixels);
  }
  return out;
}

}  // namespace wyn::service
