// The library's fingerprint client against the real service on the system pool, with touches
// scripted on the virtual sensors.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "event_log.h"
#include "service_harness.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {
namespace {

// A client with every event written to a log.
class SystemPoolTest : public ServiceTest, public EventLog {
 protected:
  // The count goes down to the base fixture, which installs that many virtual sensors before the
  // service starts. Tests with the default of one can therefore name unit 1 outright.
  explicit SystemPoolTest(int units = 1) : ServiceTest(units) {}

  void SetUp() override {
    // The base goes first because it points the library's binding at the client module and starts
    // the service, and InitializeSensors below needs both.
    ServiceTest::SetUp();
    client_.SetOnError(
        [this](TObject*, const std::u16string&, std::int32_t code) { Log("Error " + Hex(code)); });
    // A rejected touch is reported here too, with its failure code and reject detail: a too-fast
    // second touch becomes "Capture 2 0x80098008 5".
    client_.SetOnEnrollCapture([this](TObject*, std::int32_t swipes, HRESULT result,
                                      WINBIO_REJECT_DETAIL detail) {
      Log("Capture " + std::to_string(swipes) + " " + Hex(result) + " " + std::to_string(detail));
    });
    client_.SetOnEnrollCommit([this](TObject*, const WINBIO_IDENTITY& identity, bool isNew) {
      // The log keeps only text, so the identity itself is saved for tests that later hand it to
      // VerifyIdentity or DeleteTemplate.
      committed_ = identity;
      Log(std::string("Commit ") + IdentityText(identity) + (isNew ? " new" : " old"));
    });
    client_.SetOnIdentify([this](TObject*, std::int32_t unit, const WINBIO_IDENTITY& identity,
                                 WINBIO_BIOMETRIC_SUBTYPE finger, WINBIO_REJECT_DETAIL) {
      Log("Identify " + std::to_string(unit) + " " + IdentityText(identity) + " " +
          std::to_string(finger));
    });
    client_.SetOnVerify([this](TObject*, const WINBIO_IDENTITY&, WINBIO_BIOMETRIC_SUBTYPE,
                               std::int32_t unit, bool match, WINBIO_REJECT_DETAIL) {
      // The tests expect a mismatch to arrive through OnError instead: ExpectFailure compares the
      // whole log with one error line, so an added "nomatch" line would fail them.
      Log("Verify " + std::to_string(unit) + (match ? " match" : " nomatch"));
    });
    client_.SetOnSensorLocated(
        [this](TObject*, std::int32_t unit) { Log("Located " + std::to_string(unit)); });
    client_.SetOnTemplateDeleted([this](TObject*, std::int32_t unit, const WINBIO_IDENTITY& id,
                                        WINBIO_BIOMETRIC_SUBTYPE finger) {
      Log("Deleted " + std::to_string(unit) + " " + IdentityText(id) + " " +
          std::to_string(finger));
    });
    ASSERT_TRUE(client_.InitializeSensors());
    ASSERT_TRUE(client_.SessionIsOpen());
  }

  void TearDown() override {
    // The session is closed while the service still runs, since the base's TearDown stops it. The
    // check covers a test or a failed SetUp that leaves no session open.
    if (client_.SessionIsOpen()) {
      client_.CloseSession();
    }
    ServiceTest::TearDown();
  }

  // Enrolls `finger` on the client's unit with four touches of `key`.
  void Enroll(const std::string& key, WINBIO_BIOMETRIC_SUBTYPE finger) {
    // The touches are queued before the call because EnrollBiometric returns only when the
    // enrollment has ended, leaving this thread no chance to add more.
    for (int i = 0; i < 4; ++i) {
      Fingers().Touch(client_.UnitId(), key);
    }
    client_.EnrollBiometric(finger);
  }

  // Runs a public operation that reports a failure through OnError and a silent abort.
  template <class Operation>
  void ExpectFailure(Operation operation, HRESULT code) {
    // The log is compared as a whole, so the caller must first have taken any lines left by
    // earlier operations, such as those of Enroll.
    EXPECT_THROW(operation(), EAbort);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"Error " + Hex(code)});
  }

  TwynWinBioFingerPrint client_;
  WINBIO_IDENTITY committed_{};
};

// Enrollments made through client_ belong to the user running the tests, so uid 1000 would give
// S-1-22-1-1000.
const std::string kMe = UserSidText(::getuid());

TEST_F(SystemPoolTest, EnrollsFourTouchesThenIdentifiesTheSameFinger) {
  Fingers().Touch(1, "alice-right-index");
  Fingers().Bad(1, WINBIO_FP_TOO_FAST);  // a bad touch counts for nothing
  Fingers().Touch(1, "alice-right-index");
  Fingers().Touch(1, "alice-right-index");
  Fingers().Touch(1, "alice-right-index");
  client_.EnrollBiometric(WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  // The capture number counts every touch, good or bad. The good touches 1, 3 and 4 each ask for
  // more, the bad one is number 2, and the fourth good one, number 5, completes the template,
  // after which the commit follows.
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"Capture 1 0x00090001 0", "Capture 2 0x80098008 5",
                                      "Capture 3 0x00090001 0", "Capture 4 0x00090001 0",
                                      "Capture 5 0x00000000 0", "Commit " + kMe + " new"}));

  Fingers().Touch(1, "alice-right-index");
  client_.Identify();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Identify 1 " + kMe + " 2"});

  // The same identity and finger again replaces the template.
  Enroll("alice-right-index", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  // Only the last line matters here, as the captures of this enrollment are logged before it.
  EXPECT_EQ(TakeLog().back(), "Commit " + kMe + " old");
}

TEST_F(SystemPoolTest, AnUnknownFingerIsNotIdentified) {
  Enroll("alice-right-index", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  TakeLog();
  // A clean touch of a finger never enrolled and an unusable touch must give different errors, so
  // both are tried against the same one-template database.
  Fingers().Touch(1, "mallory-left-thumb");
  ExpectFailure([&] { client_.Identify(); }, WINBIO_E_UNKNOWN_ID);
  Fingers().Bad(1, WINBIO_FP_TOO_HIGH);
  ExpectFailure([&] { client_.Identify(); }, WINBIO_E_BAD_CAPTURE);
}

TEST_F(SystemPoolTest, VerifiesMatchAndMismatch) {
  Enroll("alice-right-index", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  TakeLog();
  const WINBIO_IDENTITY me = committed_;
  Fingers().Touch(1, "alice-right-index");
  client_.VerifyIdentity(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Verify 1 match"});
  // The right finger named as another finger, and another finger: both no match.
  Fingers().Touch(1, "alice-right-index");
  ExpectFailure([&] { client_.VerifyIdentity(me, WINBIO_ANSI_381_POS_LH_THUMB); },
                WINBIO_E_NO_MATCH);
  Fingers().Touch(1, "alice-left-thumb");
  ExpectFailure([&] { client_.VerifyIdentity(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER); },
                WINBIO_E_NO_MATCH);
}

TEST_F(SystemPoolTest, DeletesATemplateAndThenFindsNoneToDelete) {
  Enroll("alice-right-index", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  TakeLog();
  const WINBIO_IDENTITY me = committed_;
  client_.DeleteTemplate(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Deleted 1 " + kMe + " 2"});
  // A failed delete throws an exception carrying the code, not the silent abort that ExpectFailure
  // looks for. It must also log nothing, or the whole-log comparison in the last step would fail.
  try {
    client_.DeleteTemplate(me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
    ADD_FAILURE() << "the second delete succeeded";
  } catch (const TwynBiometricsException& e) {
    EXPECT_EQ(e.Code(), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  }
  // Deleted means gone: the finger is no longer identified.
  Fingers().Touch(1, "alice-right-index");
  ExpectFailure([&] { client_.Identify(); }, WINBIO_E_UNKNOWN_ID);
}

TEST_F(SystemPoolTest, DeletingEveryFingerOfAnIdentity) {
  Enroll("alice-right-index", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  Enroll("alice-left-thumb", WINBIO_ANSI_381_POS_LH_THUMB);
  TakeLog();
  client_.DeleteTemplate(committed_, WINBIO_SUBTYPE_ANY);
  // One event covers both fingers, with 255, the value of WINBIO_SUBTYPE_ANY, in place of a
  // finger.
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Deleted 1 " + kMe + " 255"});
  for (const char* finger : {"alice-right-index", "alice-left-thumb"}) {
    Fingers().Touch(1, finger);
    ExpectFailure([&] { client_.Identify(); }, WINBIO_E_UNKNOWN_ID);
  }
}

TEST_F(SystemPoolTest, AnotherFingerMidEnrollmentIsAMergeFailure) {
  // The middle finger as touch 2 is rejected without spoiling the enrollment: touches 1, 3, 4 and
  // 5 supply the four good captures.
  Fingers().Touch(1, "alice-right-index");
  Fingers().Touch(1, "alice-right-middle");
  for (int i = 0; i < 3; ++i) {
    Fingers().Touch(1, "alice-right-index");
  }
  client_.EnrollBiometric(WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  const std::vector<std::string> log = TakeLog();
  // Five captures and one commit make six lines. This stops the test on a shorter log, which the
  // indexing below could not read.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1], "Capture 2 0x80098008 10");
  EXPECT_EQ(log[4], "Capture 5 0x00000000 0");
}

TEST_F(SystemPoolTest, TheSameFingerUnderAnotherIdentityIsADuplicate) {
  Enroll("alice-right-index", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  TakeLog();
  for (int i = 0; i < 4; ++i) {
    Fingers().Touch(1, "alice-right-index");
  }
  // Another user enrolls the same finger as theirs.
  const int child = AsNobody([] {
    // The child reports through its exit code, since a failed expectation in a forked process
    // would not reach the parent. Each step has its own number, and 99 means that switching user
    // failed.
    WINBIO_SESSION_HANDLE session = 0;
    if (WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT,
                                 {}, 0, nullptr, &session) != S_OK) {
      return 10;
    }
    if (WinBioDLL()->EnrollBegin(session, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1) != S_OK) {
      return 11;
    }
    HRESULT result = WINBIO_I_MORE_DATA;
    WINBIO_REJECT_DETAIL detail = 0;
    // Any result but "more data" ends the loop, failures included; the exit code rests on the
    // commit, where the duplicate is expected to be reported.
    while (result == WINBIO_I_MORE_DATA) {
      result = WinBioDLL()->EnrollCapture(session, &detail);
    }
    WINBIO_IDENTITY identity{};
    BOOLEAN isNew = 0;
    return WinBioDLL()->EnrollCommit(session, &identity, &isNew) == WINBIO_E_DUPLICATE_TEMPLATE
               ? 0
               : 12;
  });
  EXPECT_EQ(child, 0);
}

TEST_F(SystemPoolTest, LocatesTheTouchedSensor) {
  // Locating needs no enrollment, so any key will do.
  Fingers().Touch(1, "anyone");
  client_.LocateSensor();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Located 1"});
}

TEST_F(SystemPoolTest, CancelEndsAWaitingIdentify) {
  // With no touch queued, Identify blocks this thread, so the cancel has to come from another one.
  // The delay gives Identify time to begin waiting.
  std::thread canceller([this] {
    std::this_thread::sleep_for(300ms);
    client_.Cancel();
  });
  ExpectFailure([&] { client_.Identify(); }, WINBIO_E_CANCELED);
  canceller.join();
  // The session goes on working.
  Fingers().Touch(1, "anyone");
  client_.LocateSensor();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Located 1"});
}

class TwoSensorTest : public SystemPoolTest {
 protected:
  TwoSensorTest() : SystemPoolTest(2) {}
};

TEST_F(TwoSensorTest, LocatesWhicheverSensorIsTouched) {
  // Sensor 2 is touched first, so a client that simply reported the first unit would fail.
  Fingers().Touch(2, "anyone");
  client_.LocateSensor();
  Fingers().Touch(1, "anyone");
  client_.LocateSensor();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Located 2", "Located 1"}));
}

}  // namespace
}  // namespace wyn::test
