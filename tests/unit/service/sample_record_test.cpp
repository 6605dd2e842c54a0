// The raw sample's ANSI 381 header: the image's resolution as the reader gave it (pixels per inch,
// 500 when unknown) and the unit that captured it.
#include "sample_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

namespace wyn::service {
namespace {

WINBIO_BDB_ANSI_381_HEADER AnsiHeaderOf(const std::vector<std::uint8_t>& sample) {
  WINBIO_BIR bir{};
  std::memcpy(&bir, sample.data(), sizeof bir);
  WINBIO_BDB_ANSI_381_HEADER ansi{};
  std::memcpy(&ansi, sample.data() + bir.StandardDataBlock.Offset, sizeof ansi);
  return ansi;
}

struct ResolutionCase {
  const char* name;
  double ppmm;
  USHORT ppi;
};

const ResolutionCase kResolutionCases[] = {
    {"Unknown", 0, 500},
    {"FiveHundredPpi", 500 / 25.4, 500},
    {"ThousandPpi", 1000 / 25.4, 1000},
    {"LowResolutionReader", 10, 254},
    {"RoundsToTheNearestPixel", 20, 508},
    {"Negative", -19.7, 500},
    {"NotANumber", std::nan(""), 500},
    {"BeyondTheField", 1e9, std::numeric_limits<USHORT>::max()},
    {"BelowOnePixelPerInch", 0.001, 1},
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
  *os << c.name;
}

class SampleResolutionTest : public testing::TestWithParam<ResolutionCase> {};

TEST_P(SampleResolutionTest, ScanAndImageResolutionInPixelsPerInch) {
  GreyImage image;
  image.width = 2;
  image.height = 2;
  image.pixels = {1, 2, 3, 4};
  image.ppmm = GetParam().ppmm;
  const WINBIO_BDB_ANSI_381_HEADER ansi =
      AnsiHeaderOf(BuildSample(image, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW, 3));
  EXPECT_EQ(ansi.ScaleUnits, 1) << "pixels per inch";
  EXPECT_EQ(ansi.HorizontalScanResolution, GetParam().ppi);
  EXPECT_EQ(ansi.VerticalScanResolution, GetParam().ppi);
  EXPECT_EQ(ansi.HorizontalImageResolution, GetParam().ppi);
  EXPECT_EQ(ansi.VerticalImageResolution, GetParam().ppi);
}

INSTANTIATE_TEST_SUITE_P(SampleRecord, SampleResolutionTest, testing::ValuesIn(kResolutionCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SampleRecord, NamesTheUnitThatCapturedUnlessItsIdDoesNotFit) {
  const GreyImage image{1, 1, {7}};
  for (const auto& [unit, said] :
       {std::pair<WINBIO_UNIT_ID, USHORT>{3, 3}, {0, 0}, {0xFFFF, 0xFFFF}, {0x10000, 0}}) {
    EXPECT_EQ(
        AnsiHeaderOf(BuildSample(image, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW, unit))
            .CaptureDeviceId,
        said)
        << "unit " << unit;
  }
}

}  // namespace
}  // namespace wyn::service
