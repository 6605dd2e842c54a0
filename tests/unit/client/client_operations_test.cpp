// Synchronous operations, the error catalogue as the application sees it, and raw samples.
#include "client_fixture.h"
#include "wynBiometrics/wynBiometrics_WinBio_Err.h"

namespace wyn::test {
namespace {

TEST_F(ClientTest, SyncEnrollmentReportsEverySwipeThenCommits) {
  OpenSystemSession();
  // Each result answers one capture, in this order. A bad capture does not end the enrollment or
  // restart the count: it is reported as swipe 2 and the next one is 3.
  for (HRESULT r : {WINBIO_I_MORE_DATA, WINBIO_E_BAD_CAPTURE, WINBIO_I_MORE_DATA, S_OK}) {
    wynfake::FakeResponse capture;
    capture.result = r;
    // The reject detail goes only with the bad capture and is the 5 at the end of its log line.
    capture.rejectDetail = r == WINBIO_E_BAD_CAPTURE ? WINBIO_FP_TOO_FAST : 0;
    wynfake::Script("WinBioEnrollCapture", capture);
  }
  wynfake::FakeResponse commit;
  commit.identity = GuidIdentity(0xABCD);
  commit.isNewTemplate = 1;
  wynfake::Script("WinBioEnrollCommit", commit);

  client.EnrollBiometric(WINBIO_ANSI_381_POS_LH_INDEX_FINGER);
  EXPECT_EQ(TakeLog(),
            (Lines{"EnrollBegin", "EnrollCapture 1 0x00090001 0", "EnrollCapture 2 0x80098008 5",
                   "EnrollCapture 3 0x00090001 0", "EnrollCapture 4 0x00000000 0",
                   "EnrollCommit guid {0000ABCD-0000-0000-0000-000000000000} new"}));
  const auto begins = wynfake::CallsTo("WinBioEnrollBegin");
  ASSERT_EQ(begins.size(), 1u);
  // The arguments are the session, the finger and the unit: 7 is the left index finger given
  // above, and 10 is the unit picked during initialisation.
  EXPECT_EQ(begins[0].args, (std::vector<std::uint64_t>{5, 7, 10}));
}

TEST_F(ClientTest, CancelDuringEnrollmentEndsItWithOneError) {
  OpenSystemSession();
  // One ordinary swipe comes first, so the cancel hits an enrollment that is under way.
  wynfake::ScriptResult("WinBioEnrollCapture", WINBIO_I_MORE_DATA);
  wynfake::ScriptResult("WinBioEnrollCapture", WINBIO_E_CANCELED);
  // EAbort tells the caller that the failure has been reported through OnError already. The
  // cancelled capture raises no EnrollCapture event of its own.
  EXPECT_THROW(client.EnrollBiometric(1), EAbort);
  EXPECT_EQ(TakeLog(),
            (Lines{"EnrollBegin", "EnrollCapture 1 0x00090001 0",
                   "Error The biometric operation was canceled before it could complete. "
                   "[-2146861052]"}));
  EXPECT_TRUE(wynfake::CallsTo("WinBioEnrollCommit").empty());
  // The client does not discard the enrollment by itself after a cancel.
  EXPECT_TRUE(wynfake::CallsTo("WinBioEnrollDiscard").empty());
}

TEST_F(ClientTest, EnrollmentLetsOtherExceptionsReachTheCaller) {
  OpenSystemSession();
  // The hook throws from inside the framework call, before EnrollBegin is reported. The exception
  // keeps its class and bypasses OnError, unlike the one inside a verify, which is reported and
  // replaced by EAbort.
  wynfake::SetHook("WinBioEnrollBegin",
                   [](const wynfake::FakeCall&) { throw std::runtime_error("driver gone"); });
  EXPECT_THROW(client.EnrollBiometric(1), std::runtime_error);
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(ClientTest, IdentifySuccessAndUnknownIdentity) {
  OpenSystemSession();
  wynfake::FakeResponse known;
  known.unitId = 10;
  known.identity = GuidIdentity(0x1234);
  known.subFactor = 2;
  wynfake::Script("WinBioIdentify", known);
  client.Identify();
  wynfake::ScriptResult("WinBioIdentify", WINBIO_E_UNKNOWN_ID);
  // The same call now fails: the failure is first reported through OnError and then thrown as
  // EAbort, so the caller's remaining steps are skipped.
  EXPECT_THROW(client.Identify(), EAbort);
  EXPECT_EQ(TakeLog(),
            (Lines{"Identify 10 guid {00001234-0000-0000-0000-000000000000} 2 0",
                   "Error The biometric sample does not match any known identity. [-2146861053]"}));

  // Removing the handler changes the control flow as well as the report: with nobody to tell,
  // Identify returns normally, and the caller cannot see from the call that it failed.
  client.SetOnError({});
  wynfake::ScriptResult("WinBioIdentify", WINBIO_E_UNKNOWN_ID);
  EXPECT_NO_THROW(client.Identify()) << "without OnError the failure is dropped";
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(ClientTest, LocateReportsTheTouchedUnitWithoutSelectingIt) {
  OpenSystemSession();
  wynfake::FakeResponse located;
  // The id differs from the selected unit 10, so the test can tell whether the client took the
  // touched unit over.
  located.unitId = 3;
  wynfake::Script("WinBioLocateSensor", located);
  client.LocateSensor();
  EXPECT_EQ(TakeLog(), Lines{"SensorLocated 3"});
  EXPECT_EQ(client.UnitId(), 10u);
}

TEST_F(ClientTest, VerifyReportsMatchAndMismatch) {
  OpenSystemSession();
  wynfake::FakeResponse match;
  match.unitId = 10;
  match.match = 1;
  wynfake::Script("WinBioVerify", match);
  // The call itself succeeds here and just the match flag stays unset. A mismatch is therefore an
  // ordinary result with an event, not an error or an exception.
  wynfake::FakeResponse mismatch;
  mismatch.unitId = 10;
  mismatch.rejectDetail = 0;
  wynfake::Script("WinBioVerify", mismatch);
  const WINBIO_IDENTITY who = GuidIdentity(0x77);
  client.VerifyIdentity(who, 3);
  client.VerifyIdentity(who, 4);
  EXPECT_EQ(TakeLog(),
            (Lines{"Verify guid {00000077-0000-0000-0000-000000000000} 3 10 match 0",
                   "Verify guid {00000077-0000-0000-0000-000000000000} 4 10 nomatch 0"}));
  const auto calls = wynfake::CallsTo("WinBioVerify");
  ASSERT_EQ(calls.size(), 2u);
  // Checked with ASSERT because reading an empty optional on the next line would be undefined.
  ASSERT_TRUE(calls[0].identity.has_value());
  EXPECT_EQ(calls[0].identity->Value.TemplateGuid.Data1, 0x77u);
  // Argument 2 is the finger; the second call has to carry its own value and not the 3 of the
  // first.
  EXPECT_EQ(calls[1].args[2], 4u);
}

TEST_F(ClientTest, AnExceptionOfAnotherClassInsideVerifyIsReportedWithCodeZero) {
  OpenSystemSession();
  // A standard exception has no result code, so the event shows its text with code 0, and the
  // caller gets EAbort in its place.
  wynfake::SetHook("WinBioVerify",
                   [](const wynfake::FakeCall&) { throw std::runtime_error("reader unplugged"); });
  EXPECT_THROW(client.VerifyIdentity(GuidIdentity(1), 1), EAbort);
  EXPECT_EQ(TakeLog(), Lines{"Error reader unplugged [0]"});
}

TEST_F(ClientTest, DeleteTemplateReportsAndItsFailureReachesTheCaller) {
  OpenSystemSession();
  const WINBIO_IDENTITY who = GuidIdentity(0x42);
  client.DeleteTemplate(who, 6);
  EXPECT_EQ(TakeLog(), Lines{"TemplateDeleted 10 guid {00000042-0000-0000-0000-000000000000} 6"});
  const auto calls = wynfake::CallsTo("WinBioDeleteTemplate");
  ASSERT_EQ(calls.size(), 1u);
  // Arguments 1 and 3 are the unit and the finger. The caller passes no unit, so the client has to
  // fill in its selected one.
  EXPECT_EQ(calls[0].args[1], 10u);
  EXPECT_EQ(calls[0].args[3], 6u);

  wynfake::ScriptResult("WinBioDeleteTemplate", WINBIO_E_DATABASE_NO_SUCH_RECORD);
  try {
    client.DeleteTemplate(who, 6);
    // Reached only when the delete returned normally. An exception of another class is not caught
    // below and fails the test as well.
    FAIL() << "no exception";
  } catch (const TwynBiometricsException& e) {
    // The caller gets the framework's own code, where an identify would give it EAbort with no
    // code to look at.
    EXPECT_EQ(e.Code(), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  }
  EXPECT_EQ(TakeLog(), Lines{}) << "OnError is not raised for a delete";
}

// The same 32 bits are written twice, as the framework writes them and as a signed number.
// 0x80098005 is 2148106245, and subtracting 4294967296 gives -2146861051; a code below 0x80000000,
// such as 0x00090001, stays positive as 589825.
struct CodeCase {
  std::uint32_t code;
  std::int32_t expectedCode;
  const char* message;  // nullptr: the system's text, whatever it is, without its ending
};

class ErrorCatalogueTest : public ClientTest, public testing::WithParamInterface<CodeCase> {};

TEST_P(ErrorCatalogueTest, FailureReachesOnErrorWithMessageAndSignedCode) {
  OpenSystemSession();
  // Codes without the top bit, such as 0x00090001, are normally not failures, but an identify has
  // to report any of the table's codes as an error.
  wynfake::ScriptResult("WinBioIdentify", WinBioResult(GetParam().code));
  EXPECT_THROW(client.Identify(), EAbort);
  const Lines log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  const std::string suffix = " [" + std::to_string(GetParam().expectedCode) + "]";
  if (GetParam().message != nullptr) {
    EXPECT_EQ(log[0], std::string("Error ") + GetParam().message + suffix);
  } else {
    const std::string system = Text(platform::SystemMessageText(GetParam().code));
    std::string trimmed = system;
    // The client's text has no line ending or final full stop, so the system's text is cut the
    // same way: "Access is denied." with a line break becomes "Access is denied". The cast matters
    // where char is signed, as UTF-8 bytes from 0x80 up would be negative and be cut off too. An
    // empty text passes through unchanged.
    while (!trimmed.empty() &&
           (static_cast<unsigned char>(trimmed.back()) <= 32 || trimmed.back() == '.')) {
      trimmed.pop_back();
    }
    EXPECT_EQ(log[0], "Error " + trimmed + suffix);
  }
}

// The first four texts are compared letter for letter, so a change of wording in the catalogue has
// to be made here as well.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorCatalogueTest,
    testing::Values(
        CodeCase{0x80098005, -2146861051,
                 "The biometric sample does not match the specified identity or sub-factor."},
        CodeCase{0x00090001, 589825,
                 "Another sample is needed for the current enrollment template."},
        CodeCase{0x80098047, -2146860985,
                 "Biometric authentication has been disabled because of too many unregistered "
                 "fingerpint scans."},
        CodeCase{0x80098051, -2146860975,
                 "The sensor adapter cannot process the contents of the calibration buffer."},
        // Codes outside the catalogue take the system's text: Windows and Wine word "access
        // denied" differently, and only Windows may know the framework's other codes (POSIX and
        // Wine know none, and the text is then empty).
        CodeCase{0x80070005, -2147024891, nullptr}, CodeCase{0x8009800A, -2146861046, nullptr},
        CodeCase{0x80098017, -2146861033, nullptr}, CodeCase{0x12345678, 305419896, nullptr}));

// Raw samples.
class CaptureTest : public ClientTest {
 protected:
  // The size can be given separately from the data, so a test can have the framework claim a
  // length that the buffer does not have. No session is opened beforehand: CaptureSample
  // enumerates and opens by itself, which puts two lines in front of each result in the log.
  void Capture(std::vector<std::uint8_t> sample, std::optional<SIZE_T> reportedSize = {}) {
    ScriptUnits(1);
    wynfake::FakeResponse response;
    response.sample = std::move(sample);
    response.sampleSize = reportedSize;
    wynfake::Script("WinBioCaptureSample", response);
    client.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  }
};

TEST_F(CaptureTest, SampleIsTakenApartAtItsOffsets) {
  // The twelve pixels are k * 7 + 1 for k from 0 to 11, so their sum is 7 * 66 + 12 = 474. The
  // data block starts at 100 and not directly behind the header, so the client has to follow the
  // offset.
  Capture(MakeSample(100, 4, 3));
  EXPECT_EQ(TakeLog(), (Lines{"EnumBiometricUnit 10 1/1 current 10", "OpenSession 1",
                              "CaptureSample std@100 4x3 fmt 0x46495200 first 1 sum 474"}));
}

TEST_F(CaptureTest, RejectedCaptureIsNoError) {
  ScriptUnits(1);
  wynfake::FakeResponse rejected;
  // The synchronous call gives a bad capture an event of its own with the reason, 7 here, and an
  // empty BIR. It neither throws nor raises OnError.
  rejected.result = WINBIO_E_BAD_CAPTURE;
  rejected.rejectDetail = WINBIO_FP_POOR_QUALITY;
  wynfake::Script("WinBioCaptureSample", rejected);
  client.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  EXPECT_EQ(TakeLog(), (Lines{"EnumBiometricUnit 10 1/1 current 10", "OpenSession 1",
                              "CaptureSampleReject zero 7"}));
}

TEST_F(CaptureTest, FailedInitialisationIsReportedTwice) {
  // The first report comes from the failed enumeration and ends in EAbort. CaptureSample treats
  // that EAbort as a failure of its own and reports it again, this time with no code, before it
  // throws.
  wynfake::ScriptResult("WinBioEnumBiometricUnits", E_ACCESSDENIED);
  EXPECT_THROW(client.CaptureSample(0, WINBIO_DATA_FLAG_RAW), EAbort);
  // The system's text for the code: Windows and Wine word it differently.
  EXPECT_EQ(TakeLog(),
            (Lines{"Error " + Text(WinBioErrorMessage(E_ACCESSDENIED)) + " [-2147024891]",
                   "Error Operation aborted [0]"}));
  EXPECT_TRUE(wynfake::CallsTo("WinBioCaptureSample").empty());
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in the table.
struct BadSampleCase {
  const char* name;
  std::vector<std::uint8_t> sample;
  std::optional<SIZE_T> reportedSize;
};

class BadSampleTest : public CaptureTest, public testing::WithParamInterface<BadSampleCase> {};

std::vector<std::uint8_t> WithOffsets(std::vector<std::uint8_t> sample, ULONG header,
                                      ULONG standard) {
  WINBIO_BIR bir;
  // The bytes are copied out and back instead of being cast in place, which avoids any question of
  // alignment. The sample must be at least as long as the BIR. The sizes stored in it stay as they
  // were, so just the two offsets become wrong.
  std::memcpy(&bir, sample.data(), sizeof bir);
  bir.HeaderBlock.Offset = header;
  bir.StandardDataBlock.Offset = standard;
  std::memcpy(sample.data(), &bir, sizeof bir);
  return sample;
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> sample, std::size_t drop) {
  // The number of bytes dropped must not exceed the length, as the unsigned subtraction would wrap
  // to a huge size.
  sample.resize(sample.size() - drop);
  return sample;
}

TEST_P(BadSampleTest, IsReportedAsAnUnusableSampleAndNeverRead) {
  EXPECT_THROW(Capture(GetParam().sample, GetParam().reportedSize), EAbort);
  const Lines log = TakeLog();
  // The three lines are the unit, the session and the error. There is no CaptureSample line, so
  // the handler that would walk over the pixels was not called.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2],
            "Error The captured sample cannot be used for further biometric operations. "
            "[-2146861048]");
}

// Each case breaks one bound. Near the top of the 32-bit range a sum of offset and size would
// wrap: 0xFFFFFFF0 + 32 becomes 16 and would look valid, so the client must compare without that
// overflow. The last case moves the data block from 100 to 152, which leaves too few bytes behind
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSampleTest,
    testing::Values(
        BadSampleCase{"ShorterThanTheBir", std::vector<std::uint8_t>(16, 0), {}},
        BadSampleCase{"LastPixelMissing", Truncated(MakeSample(100, 4, 3), 1), {}},
        BadSampleCase{"SizeClaimsLessThanTheData", MakeSample(100, 4, 3), SIZE_T{150}},
        BadSampleCase{
            "HeaderOffsetPastTheEnd", WithOffsets(MakeSample(100, 4, 3), 0xFFFFFFF0u, 100), {}},
        BadSampleCase{
            "StandardOffsetPastTheEnd", WithOffsets(MakeSample(100, 4, 3), 32, 0xFFFFFFFFu), {}},
        BadSampleCase{
            "RecordCutInHalf", WithOffsets(MakeSample(100, 4, 3), 32, 100 + 12 + 40), {}}),
    [](const testing::TestParamInfo<BadSampleCase>& p) { return p.param.name; });

}  // namespace
}  // namespace wyn::test
