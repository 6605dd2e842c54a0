// A raw sample as the framework hands one out: a BIR with one ANSI 381 view of w x h 8-bit
// pixels, the standard data block at `stdOffset` (by default right after the BIR header).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wynfake {

inline std::vector<std::uint8_t> MakeRawSample(
    std::uint16_t w, std::uint16_t h, const std::function<std::uint8_t(int x, int y)>& pixel,
    std::uint32_t stdOffset = sizeof(WINBIO_BIR) + sizeof(WINBIO_BIR_HEADER)) {
  const std::uint32_t headerOffset = sizeof(WINBIO_BIR);
  const std::size_t size = stdOffset + sizeof(WINBIO_BDB_ANSI_381_HEADER) +
                           sizeof(WINBIO_BDB_ANSI_381_RECORD) + std::size_t{w} * h;
  std::vector<std::uint8_t> bytes(size, 0);
  WINBIO_BIR bir{};
  bir.HeaderBlock = {sizeof(WINBIO_BIR_HEADER), headerOffset};
  bir.StandardDataBlock = {static_cast<ULONG>(size - stdOffset), stdOffset};
  std::memcpy(bytes.data(), &bir, sizeof bir);
  WINBIO_BIR_HEADER header{};
  header.DataFlags = WINBIO_DATA_FLAG_RAW;
  header.BiometricDataFormat = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  std::memcpy(bytes.data() + headerOffset, &header, sizeof header);
  WINBIO_BDB_ANSI_381_HEADER ansi{};
  ansi.FormatIdentifier = WINBIO_ANSI_381_FORMAT_IDENTIFIER;
  ansi.ElementCount = 1;
  ansi.PixelDepth = 8;
  std::memcpy(bytes.data() + stdOffset, &ansi, sizeof ansi);
  WINBIO_BDB_ANSI_381_RECORD record{};
  record.HorizontalLineLength = w;
  record.VerticalLineLength = h;
  std::memcpy(bytes.data() + stdOffset + sizeof ansi, &record, sizeof record);
  std::uint8_t* pixels = bytes.data() + stdOffset + sizeof ansi + sizeof record;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pixels[std::size_t(y) * w + x] = pixel(x, y);
    }
  }
  return bytes;
}

}  // namespace wynfake
