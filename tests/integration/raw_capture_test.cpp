// Raw samples: what an administrator's capture carries, and who may capture at all.
#include <gtest/gtest.h>

#include <cstring>

#include "service_harness.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {
namespace {

class RawCaptureTest : public ServiceTest {
 protected:
  explicit RawCaptureTest(int units = 1) : ServiceTest(units) {}

  void SetUp() override {
    ServiceTest::SetUp();
    client_.SetOnCaptureSample(
        [this](TObject*, const WINBIO_BIR& bir, const WINBIO_BIR_HEADER& header,
               const WINBIO_BDB_ANSI_381_HEADER& ansi, const WINBIO_BDB_ANSI_381_RECORD& record,
               const std::uint8_t* pixels) {
          bir_ = bir;
          header_ = header;
          ansi_ = ansi;
          record_ = record;
          pixels_.assign(pixels, pixels + std::size_t{record.HorizontalLineLength} *
                                              record.VerticalLineLength);
        });
    client_.SetOnCaptureSampleReject(
        [this](TObject*, const WINBIO_BIR&, WINBIO_REJECT_DETAIL detail) { rejected_ = detail; });
    client_.SetOnError(
        [this](TObject*, const std::u16string&, std::int32_t code) { error_ = code; });
  }

  TwynWinBioFingerPrint client_;
  WINBIO_BIR bir_{};
  WINBIO_BIR_HEADER header_{};
  WINBIO_BDB_ANSI_381_HEADER ansi_{};
  WINBIO_BDB_ANSI_381_RECORD record_{};
  std::vector<std::uint8_t> pixels_;
  WINBIO_REJECT_DETAIL rejected_ = 0;
  HRESULT error_ = S_OK;
};

TEST_F(RawCaptureTest, AnAdministratorGetsTheImageTheSensorSaw) {
  service::TouchRequest touch;
  touch.unitId = 1;
  touch.fingerKey = "alice-right-index";
  touch.image.width = 3;
  touch.image.height = 2;
  touch.image.pixels = {0, 50, 100, 150, 200, 250};
  Fingers().Put(touch);
  client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  EXPECT_EQ(error_, S_OK);
  EXPECT_EQ(header_.Type, WINBIO_TYPE_FINGERPRINT);
  EXPECT_EQ(header_.DataFlags, WINBIO_DATA_FLAG_RAW);
  EXPECT_EQ(header_.BiometricDataFormat.Owner, WINBIO_ANSI_381_FORMAT_OWNER);
  EXPECT_EQ(header_.BiometricDataFormat.Type, WINBIO_ANSI_381_FORMAT_TYPE);
  EXPECT_EQ(ansi_.FormatIdentifier, WINBIO_ANSI_381_FORMAT_IDENTIFIER);
  EXPECT_EQ(ansi_.VersionNumber, WINBIO_ANSI_381_VERSION_NUMBER);
  EXPECT_EQ(ansi_.PixelDepth, 8);
  EXPECT_EQ(ansi_.ElementCount, 1);
  EXPECT_EQ(record_.HorizontalLineLength, 3);
  EXPECT_EQ(record_.VerticalLineLength, 2);
  EXPECT_EQ(pixels_, touch.image.pixels);
  EXPECT_EQ(bir_.StandardDataBlock.Size, 40u + 16u + 6u);
}

class RawCaptureOnTwoSensorsTest : public RawCaptureTest {
 protected:
  RawCaptureOnTwoSensorsTest() : RawCaptureTest(2) {}
};

// The capture waits on both sensors; the record says which one took it, and at what resolution.
TEST_F(RawCaptureOnTwoSensorsTest, TheRecordNamesTheSensorThatTookItAndItsResolution) {
  for (const WINBIO_UNIT_ID unit : {2u, 1u}) {
    Fingers().Touch(unit, "alice-right-index");
    client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
    ASSERT_EQ(error_, S_OK);
    EXPECT_EQ(ansi_.CaptureDeviceId, unit);
    EXPECT_EQ(ansi_.ScaleUnits, 1) << "pixels per inch";
    EXPECT_EQ(ansi_.HorizontalScanResolution, 500);
    EXPECT_EQ(ansi_.VerticalScanResolution, 500);
    EXPECT_EQ(ansi_.HorizontalImageResolution, 500);
    EXPECT_EQ(ansi_.VerticalImageResolution, 500);
  }
}

TEST_F(RawCaptureTest, AFingerWithoutImageGivesItsOwnRidgePattern) {
  std::vector<std::vector<std::uint8_t>> images;
  for (const char* finger : {"alice-right-index", "alice-right-index", "bob-left-thumb"}) {
    Fingers().Touch(1, finger);
    client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
    ASSERT_EQ(error_, S_OK);
    EXPECT_GT(record_.HorizontalLineLength, 100);
    EXPECT_GT(record_.VerticalLineLength, 100);
    images.push_back(pixels_);
  }
  EXPECT_EQ(images[0], images[1]);
  EXPECT_NE(images[0], images[2]);
}

TEST_F(RawCaptureTest, ABadTouchIsRejectedWithItsDetail) {
  Fingers().Bad(1, WINBIO_FP_POOR_QUALITY);
  client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  EXPECT_EQ(rejected_, WINBIO_FP_POOR_QUALITY);
  EXPECT_EQ(error_, S_OK);
}

TEST_F(RawCaptureTest, OnlyRawSessionsCaptureAndOnlyAdministratorsOpenThem) {
  WINBIO_SESSION_HANDLE session = 0;
  ASSERT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                     WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &session),
            S_OK);
  WINBIO_BIR* sample = nullptr;
  SIZE_T size = 0;
  EXPECT_EQ(WinBioDLL()->CaptureSample(session, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW,
                                       nullptr, &sample, &size, nullptr),
            E_ACCESSDENIED);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);

  const int child = AsNobody([] {
    WINBIO_SESSION_HANDLE raw = 0;
    if (WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_RAW, {},
                                 0, nullptr, &raw) != E_ACCESSDENIED) {
      return 1;
    }
    // The socket admits everyone: the same user opens an ordinary session.
    WINBIO_SESSION_HANDLE plain = 0;
    if (WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT,
                                 {}, 0, nullptr, &plain) != S_OK) {
      return 2;
    }
    // Nor may they script the virtual sensor.
    return Touch(1, "forged") == E_ACCESSDENIED ? 0 : 3;
  });
  EXPECT_EQ(child, 0);
}

}  // namespace
}  // namespace wyn::test
