// The library's fingerprint client in asynchronous mode against the real service: every operation
// returns at once and reaches the client as a completion on the client module's thread; every
// completion record is released exactly once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "event_log.h"
#include "service_harness.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {
namespace {

// The client module's count of blocks handed out and not released, and of releases it refused
// (a block released twice, or one it never handed out).
struct ModuleCounts {
  std::size_t outstanding = 0;
  std::size_t refused = 0;
};

ModuleCounts Counts() {
  WinBioDLL()->Free(nullptr);  // the binding loads the module on its first call
  void* module = ::dlopen(WINBIO_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ModuleCounts counts;
  if (module == nullptr) {
    ADD_FAILURE() << "the client module is not loaded";
    return counts;
  }
  using Count = SIZE_T (*)();
  auto outstanding = reinterpret_cast<Count>(::dlsym(module, "WynBioOutstandingBlocks"));
  auto refused = reinterpret_cast<Count>(::dlsym(module, "WynBioRefusedFrees"));
  if (outstanding != nullptr && refused != nullptr) {
    counts = {outstanding(), refused()};
  } else {
    ADD_FAILURE() << "the client module has no block counts";
  }
  ::dlclose(module);
  return counts;
}

// The library's client, able to open its asynchronous session with raw access the way the
// synchronous CaptureSample does (the asynchronous capture uses the session already open).
class Client : public TwynWinBioFingerPrint {
 public:
  using TwynWinBioFingerPrint::TwynWinBioFingerPrint;

  void OpenRaw() {
    EnumBiometricUnits();
    WINBIO_SESSION_HANDLE ignored = 0;
    const HRESULT result = WinBioDLL()->AsyncOpenSession(
        WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_RAW, {}, 0, nullptr,
        WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0, &AsyncCompletionCallback, this, 0, &ignored);
    if (result != S_OK) {
      RaiseWinBioError(result);
    }
  }
};

class AsyncClientTest : public ServiceTest, public EventLog {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    before_ = Counts();
    client_.SetAsynchronous(true);
    client_.SetOnOpenSession([this](TObject*, std::uint32_t) { Log("Open"); });
    client_.SetOnCloseSession([this](TObject*, std::uint32_t) { Log("Close"); });
    client_.SetOnCancel([this](TObject*, std::uint32_t) { Log("Cancel"); });
    client_.SetOnError(
        [this](TObject*, const std::u16string&, std::int32_t code) { Log("Error " + Hex(code)); });
    client_.SetOnEnrollBegin([this](TObject*) { Log("Begin"); });
    client_.SetOnEnrollCapture([this](TObject*, std::int32_t swipes, HRESULT result,
                                      WINBIO_REJECT_DETAIL detail) {
      Log("Capture " + std::to_string(swipes) + " " + Hex(result) + " " + std::to_string(detail));
    });
    client_.SetOnEnrollCommit([this](TObject*, const WINBIO_IDENTITY& identity, bool isNew) {
      {
        std::lock_guard lock(mutex_);
        committed_ = identity;
      }
      Log(std::string("Commit ") + IdentityText(identity) + (isNew ? " new" : " old"));
    });
    client_.SetOnIdentify([this](TObject*, std::int32_t unit, const WINBIO_IDENTITY& identity,
                                 WINBIO_BIOMETRIC_SUBTYPE finger, WINBIO_REJECT_DETAIL) {
      Log("Identify " + std::to_string(unit) + " " + IdentityText(identity) + " " +
          std::to_string(finger));
    });
    client_.SetOnVerify([this](TObject*, const WINBIO_IDENTITY& identity,
                               WINBIO_BIOMETRIC_SUBTYPE finger, std::int32_t unit, bool match,
                               WINBIO_REJECT_DETAIL) {
      Log("Verify " + std::to_string(unit) + " " + IdentityText(identity) + " " +
          std::to_string(finger) + (match ? " match" : " nomatch"));
    });
    client_.SetOnSensorLocated(
        [this](TObject*, std::int32_t unit) { Log("Located " + std::to_string(unit)); });
    client_.SetOnTemplateDeleted([this](TObject*, std::int32_t unit, const WINBIO_IDENTITY& id,
                                        WINBIO_BIOMETRIC_SUBTYPE finger) {
      Log("Deleted " + std::to_string(unit) + " " + IdentityText(id) + " " +
          std::to_string(finger));
    });
    client_.SetOnCaptureSample([this](TObject*, const WINBIO_BIR&, const WINBIO_BIR_HEADER& header,
                                      const WINBIO_BDB_ANSI_381_HEADER& ansi,
                                      const WINBIO_BDB_ANSI_381_RECORD& record,
                                      const std::uint8_t* firstPixel) {
      // The views point into the record's sample, which must still be there: read all of it.
      unsigned sum = 0;
      const std::size_t pixels =
          std::size_t{record.HorizontalLineLength} * record.VerticalLineLength;
      for (std::size_t i = 0; i < pixels; ++i) {
        sum += firstPixel[i];
      }
      Log("Sample " + std::to_string(header.Purpose) + " " + std::to_string(ansi.PixelDepth) + " " +
          std::to_string(record.HorizontalLineLength) + "x" +
          std::to_string(record.VerticalLineLength) + (sum != 0 ? " inked" : " blank"));
    });
  }

  void TearDown() override {
    if (client_.SessionIsOpen()) {
      client_.CloseSession();  // returns once the close has completed
    }
    const ModuleCounts after = Counts();
    EXPECT_EQ(after.outstanding, before_.outstanding) << "a completion record was not released";
    EXPECT_EQ(after.refused, before_.refused) << "a block was released twice";
    ServiceTest::TearDown();
  }

  void Open() {
    ASSERT_TRUE(client_.InitializeSensors());
    ASSERT_EQ(Take(1), std::vector<std::string>{"Open"});
    ASSERT_TRUE(client_.SessionIsOpen());
  }

  // Four touches of `key`, then the enrollment chain to its commit.
  void Enroll(const std::string& key, WINBIO_BIOMETRIC_SUBTYPE finger) {
    for (int i = 0; i < 4; ++i) {
      Fingers().Touch(1, key);
    }
    client_.EnrollBiometric(finger);
    ASSERT_EQ(Take(6).size(), 6u);  // begin, four captures, commit
  }

  Client client_;
  ModuleCounts before_;
  WINBIO_IDENTITY committed_{};
  std::mutex mutex_;  // guards committed_
};

const std::string kMe = UserSidText(::getuid());

TEST_F(AsyncClientTest, TheOpenCountsOnlyWhenItsCompletionArrives) {
  // The framework is told to open synchronously, and still completes the open through the
  // routine: the client's session is open only then.
  ASSERT_TRUE(client_.InitializeSensors());
  EXPECT_EQ(Take(1), std::vector<std::string>{"Open"});
  EXPECT_TRUE(client_.SessionIsOpen());
  // The close call and its completion (delivered before the call returns) report it once.
  client_.CloseSession();
  EXPECT_EQ(Take(1), (std::vector<std::string>{"Close"}));
  EXPECT_EQ(Take(0), std::vector<std::string>{}) << "nothing more after the close";
  EXPECT_FALSE(client_.SessionIsOpen());
}

TEST_F(AsyncClientTest, EnrollmentChainWithABadSwipeThenIdentifyVerifyAndDelete) {
  Open();
  for (const char* touch :
       {"alice-right-index", "alice-right-index", "", "alice-right-index", "alice-right-index"}) {
    if (*touch != '\0') {
      Fingers().Touch(1, touch);
    } else {
      Fingers().Bad(1, WINBIO_FP_TOO_FAST);
    }
  }
  client_.EnrollBiometric(WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  // The swipes are the completions' sequence numbers: 0 was the open, 1 the begin.
  EXPECT_EQ(Take(7),
            (std::vector<std::string>{"Begin", "Capture 2 0x00090001 0", "Capture 3 0x00090001 0",
                                      "Capture 4 0x80098008 5", "Capture 5 0x00090001 0",
                                      "Capture 6 0x00000000 0", "Commit " + kMe + " new"}));

  Fingers().Touch(1, "alice-right-index");
  client_.Identify();
  EXPECT_EQ(Take(1), std::vector<std::string>{"Identify 1 " + kMe + " 2"});

  WINBIO_IDENTITY me{};
  {
    std::lock_guard lock(mutex_);
    me = committed_;
  }
  Fingers().Touch(1, "alice-right-index");
  client_.VerifyIdentity(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(Take(1), std::vector<std::string>{"Verify 1 " + kMe + " 2 match"});
  Fingers().Touch(1, "alice-left-thumb");
  client_.VerifyIdentity(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(Take(1), std::vector<std::string>{"Error " + Hex(WINBIO_E_NO_MATCH)});

  client_.DeleteTemplate(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(Take(1), std::vector<std::string>{"Deleted 1 " + kMe + " 2"});
  client_.DeleteTemplate(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(Take(1), std::vector<std::string>{"Error " + Hex(WINBIO_E_DATABASE_NO_SUCH_RECORD)});
  Fingers().Touch(1, "alice-right-index");
  client_.Identify();
  EXPECT_EQ(Take(1), std::vector<std::string>{"Error " + Hex(WINBIO_E_UNKNOWN_ID)});
}

TEST_F(AsyncClientTest, AnotherFingerMidEnrollmentIsReportedAndTheChainGoesOn) {
  Open();
  for (const char* key :
       {"bob-left-thumb", "bob-left-index", "bob-left-thumb", "bob-left-thumb", "bob-left-thumb"}) {
    Fingers().Touch(1, key);
  }
  client_.EnrollBiometric(WINBIO_ANSI_381_POS_LH_THUMB);
  const std::vector<std::string> log = Take(7);
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[2], "Capture 3 0x80098008 10");
  EXPECT_EQ(log[6], "Commit " + kMe + " new");
}

TEST_F(AsyncClientTest, LocateAndAnIdentifyOfAnUnknownFinger) {
  Open();
  Fingers().Touch(1, "nobody-knows-me");
  client_.LocateSensor();
  Fingers().Touch(1, "nobody-knows-me");
  client_.Identify();
  EXPECT_EQ(Take(2), (std::vector<std::string>{"Located 1", "Error " + Hex(WINBIO_E_UNKNOWN_ID)}));
}

TEST_F(AsyncClientTest, CancelEndsAWaitingIdentifyAndTheSessionGoesOn) {
  Open();
  client_.Identify();  // nobody touches the sensor
  std::this_thread::sleep_for(100ms);
  client_.Cancel();
  // The cancel's own event and the identify's completion come from two threads, in either order.
  std::vector<std::string> log = Take(2);
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"Cancel", "Error " + Hex(WINBIO_E_CANCELED)}));
  Fingers().Touch(1, "anyone");
  client_.LocateSensor();
  EXPECT_EQ(Take(1), std::vector<std::string>{"Located 1"});
}

TEST_F(AsyncClientTest, CloseWhileAnIdentifyWaitsCompletesBothInOrder) {
  Open();
  client_.Identify();
  client_.CloseSession();
  // The close is reported once, though both the call and its completion tell of it.
  EXPECT_EQ(Take(2), (std::vector<std::string>{"Error " + Hex(WINBIO_E_CANCELED), "Close"}));
  EXPECT_EQ(Take(0), std::vector<std::string>{});
}

// A client destroyed while its identify waits for a finger: the touch that follows must not reach
// it (before, the completion called into the freed client).
TEST_F(AsyncClientTest, AClientDestroyedWithAWaitingIdentifyIsNeverCalledBack) {
  auto doomed = std::make_unique<Client>();
  doomed->SetAsynchronous(true);
  doomed->SetOnOpenSession([this](TObject*, std::uint32_t) { Log("Doomed open"); });
  doomed->SetOnIdentify([this](TObject*, std::int32_t, const WINBIO_IDENTITY&,
                               WINBIO_BIOMETRIC_SUBTYPE,
                               WINBIO_REJECT_DETAIL) { Log("Doomed identify"); });
  doomed->SetOnError(
      [this](TObject*, const std::u16string&, std::int32_t code) { Log("Doomed " + Hex(code)); });
  ASSERT_TRUE(doomed->InitializeSensors());
  ASSERT_EQ(Take(1), std::vector<std::string>{"Doomed open"});
  doomed->Identify();
  std::this_thread::sleep_for(100ms);  // the identify now waits at the service
  doomed.reset();
  Fingers().Touch(1, "anyone");
  // Another session's locate is served after whatever the touch completed.
  Open();
  Fingers().Touch(1, "anyone");
  client_.LocateSensor();
  EXPECT_EQ(Take(1), std::vector<std::string>{"Located 1"});
  // The first touch went to the dying session or to the locate; one of the two is left over.
  EXPECT_LE(Fingers().Lift().size(), 1u);
}

TEST_F(AsyncClientTest, CapturedSampleStaysValidUntilTheRecordIsReleased) {
  client_.OpenRaw();
  ASSERT_EQ(Take(1), std::vector<std::string>{"Open"});
  Fingers().Touch(1, "carol-right-thumb");
  client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  Fingers().Bad(1, WINBIO_FP_TOO_LOW);
  client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  const std::vector<std::string> log = Take(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("Sample 0 8 ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(" inked"), std::string::npos) << log[0];
  // A rejected capture is an error in asynchronous mode.
  EXPECT_EQ(log[1], "Error " + Hex(WINBIO_E_BAD_CAPTURE));
}

TEST_F(AsyncClientTest, CaptureOnASessionWithoutRawAccessIsRefused) {
  Open();
  client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  EXPECT_EQ(Take(1), std::vector<std::string>{"Error " + Hex(E_ACCESSDENIED)});
}

TEST_F(AsyncClientTest, AServiceThatDiesCompletesTheWaitingOperationWithServerUnavailable) {
  Open();
  client_.Identify();
  std::this_thread::sleep_for(100ms);
  StopService(service_, SIGKILL);
  service_ = 0;
  EXPECT_EQ(Take(1), std::vector<std::string>{"Error " + Hex(RPC_S_SERVER_UNAVAILABLE_HR)});
  client_.LocateSensor();
  EXPECT_EQ(Take(1), std::vector<std::string>{"Error " + Hex(RPC_S_SERVER_UNAVAILABLE_HR)});
}

}  // namespace
}  // namespace wyn::test
