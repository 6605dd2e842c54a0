// What every event handler writes to the log and the status line, the captured sample's bitmap
// file, and the carrying of asynchronous events over to the UI thread.
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include "code_texts.h"
#include "demo_fixture.h"
#include "fingerprint_bitmap.h"
#include "identity.h"

namespace wyn::test {
namespace {

using demo::TFRMFingerPrint;

WINBIO_IDENTITY SidIdentity(std::string_view text) {
  return SidTextToIdentity(U16(text)).value();
}

WINBIO_IDENTITY TypeOnly(WINBIO_IDENTITY_TYPE type) {
  WINBIO_IDENTITY identity{};
  identity.Type = type;
  identity.Value.TemplateGuid = TextToGUID(U16(kDatabaseId));  // must not be shown
  return identity;
}

WINBIO_UNIT_SCHEMA Unit(WINBIO_UNIT_ID id, std::string_view device) {
  WINBIO_UNIT_SCHEMA unit{};
  unit.UnitId = id;
  TextToWinBioString(unit.DeviceInstanceId, U16(device));
  return unit;
}

struct HandlerCase {
  const char* name;
  std::function<void(TFRMFingerPrint&)> raise;
  Lines log;
  std::string status;  // after the handler; "Select an option" when it writes none
  demo::TColor color;
};

const std::string kGuidText = kDatabaseId;
const std::string kPrompt = "Select an option";
const WINBIO_GUID kOther = TextToGUID(U16(kOtherDatabaseId));

const HandlerCase kHandlerCases[] = {
    {"IdentifyGuidLeftIndexFinger",
     [](TFRMFingerPrint& f) {
       f.FingerPrintIdentify(&f.FingerPrint, 10, GuidIdentity(kDatabaseId), 7, 0);
     },
     {"Identified: " + kGuidText + " LH_INDEX_FINGER", "Read by sensor 10"},
     "Identified: " + kGuidText + " LH_INDEX_FINGER",
     demo::clGreen},
    {"IdentifyFingerZeroEndsWithABlank",
     [](TFRMFingerPrint& f) {
       f.FingerPrintIdentify(&f.FingerPrint, 10, GuidIdentity(kDatabaseId), 0, 0);
     },
     {"Identified: " + kGuidText + " ", "Read by sensor 10"},
     "Identified: " + kGuidText + " ",
     demo::clGreen},
    {"IdentifyFinger255EndsWithABlank",
     [](TFRMFingerPrint& f) {
       f.FingerPrintIdentify(&f.FingerPrint, 10, GuidIdentity(kDatabaseId), 255, 0);
     },
     {"Identified: " + kGuidText + " ", "Read by sensor 10"},
     "Identified: " + kGuidText + " ",
     demo::clGreen},
    {"IdentifySidRightThumb",
     [](TFRMFingerPrint& f) {
       f.FingerPrintIdentify(&f.FingerPrint, 10, SidIdentity("S-1-22-1-1000"), 1, 0);
     },
     {"Identified: S-1-22-1-1000 RH_THUMB", "Read by sensor 10"},
     "Identified: S-1-22-1-1000 RH_THUMB",
     demo::clGreen},
    {"IdentifyWildcardWritesNothing",
     [](TFRMFingerPrint& f) {
       f.FingerPrintIdentify(&f.FingerPrint, 10, TypeOnly(WINBIO_ID_TYPE_WILDCARD), 1, 0);
     },
     {},
     kPrompt,
     demo::clBlack},
    {"IdentifyNullWritesNothing",
     [](TFRMFingerPrint& f) {
       f.FingerPrintIdentify(&f.FingerPrint, 10, TypeOnly(WINBIO_ID_TYPE_NULL), 1, 0);
     },
     {},
     kPrompt,
     demo::clBlack},
    {"SensorLocatedSigned",
     [](TFRMFingerPrint& f) { f.FingerPrintSensorLocated(&f.FingerPrint, -2); },
     {"Sensor Located: -2"},
     "Sensor Located: -2",
     demo::clGreen},
    {"SwipeBad",
     [](TFRMFingerPrint& f) {
       f.FingerPrintEnrollCapture(&f.FingerPrint, 2, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_SHORT);
     },
     {"Swipe 2 was bad.", "Reason: swipe too short"},
     "Swipe 2 was bad. Reason: swipe too short",
     demo::clRed},
    {"SwipeGood",
     [](TFRMFingerPrint& f) {
       f.FingerPrintEnrollCapture(&f.FingerPrint, 3, WINBIO_I_MORE_DATA, 0);
     },
     {"Swipe 3 was good."},
     "Swipe 3 was good.",
     demo::clGreen},
    {"SwipeOtherResultWritesNothing",
     [](TFRMFingerPrint& f) { f.FingerPrintEnrollCapture(&f.FingerPrint, 4, E_FAIL, 0); },
     {},
     kPrompt,
     demo::clBlack},
    {"ErrorCodeIsSignedDecimal",
     [](TFRMFingerPrint& f) {
       f.FingerPrintError(&f.FingerPrint, u"Bad sample", WINBIO_E_BAD_CAPTURE);
     },
     {"Error: Bad sample [-2146861048]", "Error code 0x80098008"},
     "Bad sample",
     demo::clRed},
    {"ErrorServiceNotRunningSaysHowToStartIt",
     [](TFRMFingerPrint& f) {
       f.FingerPrintError(&f.FingerPrint, u"The RPC server is unavailable.",
                          RPC_S_SERVER_UNAVAILABLE_HR);
     },
     {"Error: The RPC server is unavailable. [-2147023174]",
      "Error code 0x800706BA: the biometric service is not running: start it with \"wbiosrvc "
      "start\" (or scripts/run.sh), then press Next again"},
     "The RPC server is unavailable.",
     demo::clRed},
    {"ErrorAccessDeniedSaysWhatRightIsMissing",
     [](TFRMFingerPrint& f) {
       f.FingerPrintError(&f.FingerPrint, u"Access is denied.", E_ACCESSDENIED);
     },
     {"Error: Access is denied. [-2147024891]",
      "Error code 0x80070005: access denied: raw captures, private pools on system sensors and "
      "other users' templates need the machine root's owner or root"},
     "Access is denied.",
     demo::clRed},
    {"ErrorSensorNotFound",
     [](TFRMFingerPrint& f) { f.FingerPrintError(&f.FingerPrint, u"Sensor not found!.", 0); },
     {"Error: Sensor not found!. [0]"},
     "Sensor not found!.",
     demo::clRed},
    {"SessionEvents",
     [](TFRMFingerPrint& f) {
       f.FingerPrintOpenSession(&f.FingerPrint, 5);
       f.FingerPrintCancel(&f.FingerPrint, 5);
       f.FingerPrintCloseSession(&f.FingerPrint, 5);
     },
     {"Open Session", "Cancelled operation.", "Session Closed"},
     kPrompt,
     demo::clBlack},
    {"CaptureSampleReject",
     [](TFRMFingerPrint& f) {
       f.FingerPrintCaptureSampleReject(&f.FingerPrint, WINBIO_BIR{}, WINBIO_FP_TOO_FAST);
     },
     {"Bad Capture Sample", "Reason: swiped too fast"},
     kPrompt,
     demo::clBlack},
    {"EnrollBegin",
     [](TFRMFingerPrint& f) { f.FingerPrintEnrollBegin(&f.FingerPrint); },
     {"Begin Enrollment"},
     "Begin Enrollment",
     demo::clGreen},
    {"EnrollCommitNew",
     [](TFRMFingerPrint& f) {
       f.FingerPrintEnrollCommit(&f.FingerPrint, GuidIdentity(kDatabaseId), true);
     },
     {"New template committed."},
     "New template committed.",
     demo::clGreen},
    {"EnrollCommitUpdate",
     [](TFRMFingerPrint& f) {
       f.FingerPrintEnrollCommit(&f.FingerPrint, GuidIdentity(kDatabaseId), false);
     },
     {"Template updated."},
     "Template updated.",
     demo::clGreen},
    {"TemplateDeletedGuid",
     [](TFRMFingerPrint& f) {
       f.FingerPrintTemplateDeleted(&f.FingerPrint, 10, GuidIdentity(kDatabaseId), 10);
     },
     {"Template Deleted: " + kGuidText + " LH_LITTLE_FINGER"},
     "Template Deleted: " + kGuidText + " LH_LITTLE_FINGER",
     demo::clGreen},
    {"TemplateDeletedOtherTypeWritesNothing",
     [](TFRMFingerPrint& f) {
       f.FingerPrintTemplateDeleted(&f.FingerPrint, 10, TypeOnly(WINBIO_ID_TYPE_WILDCARD), 1);
     },
     {},
     kPrompt,
     demo::clBlack},
    {"FirstUnitWithStorage",
     [](TFRMFingerPrint& f) {
       f.StorageFile.StorageOptions().SetDatabaseId(u"3478e3ef-0a0e-40c5-9179-f95144c47ce1");
       f.FingerPrintEnumBiometricUnit(&f.FingerPrint, Unit(4000000000u, "USB\\VID_1&PID_2\\7"), 1,
                                      2);
       f.FingerPrintEnumBiometricUnit(&f.FingerPrint, Unit(11, "USB\\OTHER"), 2, 2);
     },
     {"Using unit id: 4000000000", "Device instance id: USB\\VID_1&PID_2\\7",
      "Using database: " + kGuidText},
     kPrompt,
     demo::clBlack},
    {"FirstUnitWithoutStorage",
     [](TFRMFingerPrint& f) {
       f.FingerPrint.SetStorage(nullptr);
       f.FingerPrintEnumBiometricUnit(&f.FingerPrint, Unit(10, "USB\\FAKE"), 1, 1);
     },
     {"Using unit id: 10", "Device instance id: USB\\FAKE"},
     kPrompt,
     demo::clBlack},
    {"EnumDatabase",
     [](TFRMFingerPrint& f) {
       f.FingerPrintEnumDatabase(&f.FingerPrint, Database(kOtherDatabaseId), 1, 2);
     },
     {std::string("DatabaseId 1: ") + kOtherDatabaseId},
     kPrompt,
     demo::clBlack},
    {"StorageEvents",
     [](TFRMFingerPrint& f) {
       f.StorageFileRemoveDatabase(&f.StorageFile, kOther);
       f.StorageFileAddDatabase(&f.StorageFile, kOther, 10);
       f.StorageFileAddUnit(&f.StorageFile, kOther, -1);
       f.StorageFileRemoveUnit(&f.StorageFile, kOther, 12);
       f.StorageFileError(&f.StorageFile, u"Unable to write to registry.", 5000);
     },
     {std::string("RemoveDatabase: ") + kOtherDatabaseId,
      std::string("AddDatabase: ") + kOtherDatabaseId + " 10",
      std::string("AddUnit: ") + kOtherDatabaseId + " -1",
      std::string("RemoveUnit: ") + kOtherDatabaseId + " 12",
      "Error: Unable to write to registry. [5000]",
      "Error code 0x00001388: administrator rights are missing: run as the machine root's owner "
      "or root"},
     kPrompt,
     demo::clBlack},
};

class HandlerTextTest : public DemoTest, public testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerTextTest, WritesExactly) {
  const HandlerCase& c = GetParam();
  c.raise(Form());
  EXPECT_EQ(Log(), c.log);
  EXPECT_EQ(Status(), c.status);
  EXPECT_EQ(StatusColor(), c.color);
}

INSTANTIATE_TEST_SUITE_P(Handlers, HandlerTextTest, testing::ValuesIn(kHandlerCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// The captured sample
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | std::uint32_t{b.at(at + 3)} << 24;
}

std::uint8_t TestPixel(int x, int y) {
  return static_cast<std::uint8_t>(x * 3 + y * 7 + 1);
}

class CaptureTest : public DemoTest {
 protected:
  void Capture(std::uint16_t w, std::uint16_t h) {
    ScriptUnitsAlways(1);
    wynfake::FakeResponse captured;
    captured.unitId = 10;
    captured.sample = MakeRawSample(w, h, TestPixel);
    wynfake::Script("WinBioCaptureSample", captured);
    Check(TRadio::optCaptureSample);
    Next();
  }
  std::filesystem::path Bitmap() const { return TempFolder() / "fingerprint.bmp"; }
};

TEST_F(CaptureTest, SavesTheSampleAsAnEightBitBitmap) {
  Capture(256, 360);
  const Lines log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Sample captured: Width --> 256 Height --> 360 PixelDepth --> 8");
  EXPECT_EQ(log.back(), "Sample saved to " + Bitmap().string()) << "where the bitmap went";
  EXPECT_EQ(Status(), "Put finger over sensor to identiy") << "the handler writes no status";
  EXPECT_EQ(pictures, Lines{Bitmap().string()});
  EXPECT_EQ(U8(Form().imgFingerprintFile()), Bitmap().string());

  const auto file = ReadAll(Bitmap());
  const std::size_t offset = 14 + 40 + 256 * 4;
  ASSERT_EQ(file.size(), offset + 256 * 360);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Le32(file, 2), file.size());
  EXPECT_EQ(Le32(file, 10), offset);
  EXPECT_EQ(Le32(file, 14), 40u) << "BITMAPINFOHEADER";
  EXPECT_EQ(Le32(file, 18), 256u);
  EXPECT_EQ(Le32(file, 22), 360u) << "positive: bottom row first";
  EXPECT_EQ(file[26] | file[27] << 8, 1);
  EXPECT_EQ(file[28] | file[29] << 8, 8) << "bits per pixel";
  EXPECT_EQ(Le32(file, 30), 0u) << "no compression";
  EXPECT_EQ(Le32(file, 46), 256u) << "colours used";
  for (int i : {0, 77, 255}) {
    const std::size_t entry = 54 + 4 * static_cast<std::size_t>(i);
    EXPECT_EQ(file[entry], i);
    EXPECT_EQ(file[entry + 1], i);
    EXPECT_EQ(file[entry + 2], i);
  }
  const std::size_t topRow = offset + 359 * 256;
  EXPECT_EQ(file[topRow], TestPixel(0, 0)) << "top-left pixel: the first byte of the image";
  EXPECT_EQ(file[topRow + 1], TestPixel(1, 0));
  EXPECT_EQ(file[offset], TestPixel(0, 359)) << "bottom-left pixel";
  EXPECT_EQ(file[offset + 255], TestPixel(255, 359));
}

// A raw capture on the system pool may be taken by any of its units: the log names the one the
// sample came from (its record's capture device), not the first unit listed; a pool of one unit
// needs no record to say it, and with several and no record saying it no unit is named.
struct CaptureUnitCase {
  const char* name;
  int units;
  USHORT recordUnit;  // 0: the record names none
  HRESULT result;
  Lines unitLines;
};

const CaptureUnitCase kCaptureUnitCases[] = {
    {"TheSecondOfTwo", 2, 11, S_OK, {"Using unit id: 11", "Device instance id: USB\\FAKE\\1"}},
    {"TheFirstOfTwo", 2, 10, S_OK, {"Using unit id: 10", "Device instance id: USB\\FAKE\\0"}},
    {"TheOnlyOneUnnamed", 1, 0, S_OK, {"Using unit id: 10", "Device instance id: USB\\FAKE\\0"}},
    {"OneOfTwoUnnamed", 2, 0, S_OK, {}},
    {"ARejectOnTheOnlyOne",
     1,
     0,
     WINBIO_E_BAD_CAPTURE,
     {"Using unit id: 10", "Device instance id: USB\\FAKE\\0"}},
    {"ARejectOnOneOfTwo",
     2,
     0,
     WINBIO_E_BAD_CAPTURE,
     {"Using unit id: 10", "Device instance id: USB\\FAKE\\0"}},  // the framework names it
};

void PrintTo(const CaptureUnitCase& c, std::ostream* os) {
  *os << c.name;
}

class CaptureUnitTest : public DemoTest, public testing::WithParamInterface<CaptureUnitCase> {};

TEST_P(CaptureUnitTest, TheLogNamesTheUnitTheSampleCameFrom) {
  const CaptureUnitCase& c = GetParam();
  ScriptUnitsAlways(c.units);
  wynfake::FakeResponse captured;
  captured.result = c.result;
  captured.unitId = c.recordUnit != 0 ? c.recordUnit : 10;
  if (c.result == S_OK) {
    captured.sample = MakeRawSample(4, 3, TestPixel);
    WINBIO_BIR bir{};
    std::memcpy(&bir, captured.sample.data(), sizeof bir);
    std::memcpy(captured.sample.data() + bir.StandardDataBlock.Offset +
                    offsetof(WINBIO_BDB_ANSI_381_HEADER, CaptureDeviceId),
                &c.recordUnit, sizeof c.recordUnit);
  } else {
    captured.rejectDetail = WINBIO_FP_TOO_SHORT;
  }
  wynfake::Script("WinBioCaptureSample", captured);
  Check(TRadio::optCaptureSample);
  Next();

  Lines expected = {"Open Session"};
  expected.insert(expected.end(), c.unitLines.begin(), c.unitLines.end());
  if (c.result == S_OK) {
    expected.push_back("Sample captured: Width --> 4 Height --> 3 PixelDepth --> 8");
    expected.push_back("Sample saved to " + (TempFolder() / "fingerprint.bmp").string());
  } else {
    expected.push_back("Bad Capture Sample");
    expected.push_back("Reason: " + U8(demo::RejectDetailText(WINBIO_FP_TOO_SHORT)));
  }
  EXPECT_EQ(Log(), expected);
}

INSTANTIATE_TEST_SUITE_P(Capture, CaptureUnitTest, testing::ValuesIn(kCaptureUnitCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SampleBitmap, PadsRowsAndMapsEachGreyToItsNearestEntry) {
  const std::uint8_t pixels[] = {10, 20, 30, 40, 50, 60};
  const auto file = demo::EncodeSampleBitmap(pixels, 3, 2);
  ASSERT_EQ(file.size(), 1078u + 2 * 4) << "rows padded to 4 bytes";
  EXPECT_EQ(Le32(file, 34), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 1078, file.end()),
            (std::vector<std::uint8_t>{40, 50, 60, 0, 10, 20, 30, 0}));
  for (int grey = 0; grey < 256; ++grey) {
    const auto& entry = demo::SamplePalette()[demo::NearestPaletteIndex(grey)];
    ASSERT_EQ(entry.Red, grey);
    ASSERT_EQ(entry.Green, grey);
    ASSERT_EQ(entry.Blue, grey);
  }
}

TEST(SampleBitmap, PathAddsOneDelimiter) {
  EXPECT_EQ(U8(demo::SampleBitmapPath(u"/tmp")), "/tmp/fingerprint.bmp");
  EXPECT_EQ(U8(demo::SampleBitmapPath(u"/tmp/")), "/tmp/fingerprint.bmp");
  EXPECT_EQ(U8(demo::SampleBitmapPath(u"")), "/fingerprint.bmp");
}

TEST_F(CaptureTest, APlantedLinkIsReplacedNotFollowed) {
  const std::filesystem::path victim = TempFolder() / "victim";
  WriteFile(victim, "precious");
  std::filesystem::create_symlink(victim, Bitmap());

  Capture(4, 2);
  EXPECT_EQ(ReadAll(victim), (std::vector<std::uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_FALSE(std::filesystem::is_symlink(Bitmap()));
  EXPECT_EQ(ReadAll(Bitmap()).size(), 1078u + 4 * 2);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TempFolder())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{"fingerprint.bmp", "victim"})) << "no temporary file is left";
}

TEST_F(CaptureTest, AFolderThatCannotBeWrittenIsReportedWithCodeZero) {
  std::filesystem::create_directory(Bitmap());  // a folder where the file should go
  Capture(4, 2);
  const Lines log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Sample captured: Width --> 4 Height --> 2 PixelDepth --> 8");
  EXPECT_EQ(log.back(),
            "Error: Cannot create file \"" + Bitmap().string() + "\". Is a directory [0]");
  EXPECT_EQ(StatusColor(), demo::clRed);
  EXPECT_TRUE(std::filesystem::is_directory(Bitmap())) << "nothing is lost";
  EXPECT_EQ(pictures, Lines{});
  EXPECT_EQ(errorBoxes, Lines{});
}

// ---------------------------------------------------------------------------------------------
// Asynchronous events
// ---------------------------------------------------------------------------------------------

TEST_F(DemoTest, AsynchronousEventsRunOnTheUiThreadInOrder) {
  ScriptUnitsAlways(1);
  SetAsynchronous(true);
  EXPECT_TRUE(Form().FingerPrint.Asynchronous());
  Next();
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(Log(), (Lines{"Using unit id: 10", "Device instance id: USB\\FAKE\\0"}))
      << "the open completion waits for the UI thread";
  EXPECT_EQ(PostedCount(), 1u);
  RunPosted();
  EXPECT_EQ(Log().back(), "Open Session");

  wynfake::FakeResponse identified;
  identified.unitId = 10;
  identified.identity = SidIdentity("S-1-22-1-1000");
  identified.subFactor = 2;
  wynfake::Script("WinBioIdentify", identified);
  Next();
  EXPECT_EQ(Status(), "Put finger over sensor to identiy");
  Settle();
  Lines log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Identified: S-1-22-1-1000 RH_INDEX_FINGER");
  EXPECT_EQ(log.back(), "Read by sensor 10 (USB\\FAKE\\0)");
  EXPECT_EQ(Status(), "Identified: S-1-22-1-1000 RH_INDEX_FINGER");

  wynfake::FakeResponse failed;
  failed.asyncStatus = WINBIO_E_UNKNOWN_ID;
  failed.unitId = 10;
  wynfake::Script("WinBioIdentify", failed);
  Next();
  Settle();
  log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3],
            "Error: The biometric sample does not match any known identity. [-2146861053]");
  EXPECT_EQ(log[log.size() - 2].rfind("Error code 0x80098003: a finger enrolled on one kind", 0),
            0u);
  EXPECT_EQ(log.back(), "Read by sensor 10 (USB\\FAKE\\0)") << "the sensor that read it";
  EXPECT_FALSE(changedOffUiThread) << "no handler touched the window from the completion thread";
}

TEST_F(CaptureTest, AnAsynchronousSampleIsCopiedBeforeTheRecordIsReleased) {
  ScriptUnitsAlways(1);
  SetAsynchronous(true);
  Next();  // opens the session on Sensors
  Settle();
  Previous();
  wynfake::FakeResponse captured;
  captured.sample = MakeRawSample(8, 3, TestPixel);
  wynfake::Script("WinBioCaptureSample", captured);
  Check(TRadio::optCaptureSample);
  Next();
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(wynfake::MemoryProblems(), "") << "the completion and its sample are released";
  EXPECT_FALSE(std::filesystem::exists(Bitmap()));

  RunPosted();  // the released blocks were overwritten: only a copy gives the right pixels
  ASSERT_GE(Log().size(), 2u);
  EXPECT_EQ(Log()[Log().size() - 2], "Sample captured: Width --> 8 Height --> 3 PixelDepth --> 8");
  const auto file = ReadAll(Bitmap());
  ASSERT_EQ(file.size(), 1078u + 8 * 3);
  EXPECT_EQ(file[1078 + 2 * 8], TestPixel(0, 0));
  EXPECT_EQ(file[1078 + 2 * 8 + 7], TestPixel(7, 0));
  EXPECT_EQ(file[1078], TestPixel(0, 2));
}

TEST_F(DemoTest, AnAsynchronousEnrollmentEndsOnStartAfterItsCommit) {
  ScriptUnitsAlways(1);
  wynfake::FakeResponse hint;
  const ULONG two = 2;
  hint.property.resize(sizeof two);
  std::memcpy(hint.property.data(), &two, sizeof two);
  wynfake::SetDefault("WinBioGetProperty", hint);
  SetAsynchronous(true);
  Next();
  Settle();
  Check(TRadio::optEnroll);
  Next();
  EXPECT_TRUE(Form().EnrollProgress().Visible) << "the same bar as a synchronous enrollment";
  EXPECT_EQ(Form().EnrollProgress().Max, 2);
  Check(TRadio::optLH_THUMB);
  wynfake::FakeResponse more;
  more.asyncStatus = WINBIO_I_MORE_DATA;
  wynfake::Script("WinBioEnrollCapture", more);
  wynfake::FakeResponse commit;
  commit.identity = GuidIdentity(kDatabaseId);
  commit.isNewTemplate = 0;
  wynfake::Script("WinBioEnrollCommit", commit);
  const std::size_t before = Log().size();
  Next();
  Settle();
  const Lines log = Log();
  EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (Lines{"Begin Enrollment", "Touch sensor 10 (USB\\FAKE\\0)", "Swipe 4 was good.",
                   "Enrollment complete with 5 swipes.", "Template updated."}))
      << "swipes are the completions' sequence numbers: open 1, sample hint 2, begin 3, "
         "captures 4 and 5";
  EXPECT_EQ(Form().EnrollProgress().Position, 2);
  EXPECT_EQ(Form().ActivePage(), TPage::tabStart);
  EXPECT_EQ(Status(), "Template updated.");
  EXPECT_EQ(waits, std::vector<std::uint32_t>{3000});
}

TEST_F(DemoTest, CallsPostedForAWindowThatIsGoneAreDropped) {
  ScriptUnitsAlways(1);
  SetAsynchronous(true);
  Next();
  ASSERT_TRUE(wynfake::WaitIdle());
  ASSERT_EQ(PostedCount(), 1u) << "the open completion's handler";
  CreateForm();  // the first window is destroyed with its call still queued
  const int changes = changeCount;
  RunPosted();
  EXPECT_EQ(PostedCount(), 0u);
  EXPECT_EQ(changeCount, changes) << "the dropped call touched no window";
}

}  // namespace
}  // namespace wyn::test
