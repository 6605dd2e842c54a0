// Sessions: open arguments, enumeration, cancel and close, sensor initialisation.
#include "client_fixture.h"
#include "private_pool_fixture.h"
#include "temp_root.h"

namespace wyn::test {
namespace {

// Runs a client against a scripted biometric framework and compares what it did with two records:
// the framework calls with their arguments, and the log of events the client raised. Tests with a
// private pool add a third, the calls that reached the storage. Responses are queued before the
// client call that consumes them, one for each framework call, while a default answers repeatedly.
// TakeLog empties the log, so each check sees just the events since the previous one.
struct OpenCase {
  const char* name;
  bool storage;
  const char16_t* databaseId;
  // Expected arguments 1, 2 and 4 of WinBioOpenSession.
  std::uint64_t pool, flags, unitCount;
  bool databaseNull;
};

// ClientTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class OpenArgumentsTest : public ClientTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenArgumentsTest, FollowStorageAndDatabaseId) {
  const OpenCase& c = GetParam();
  RecordingStorage storage;
  if (c.storage) {
    storage.StorageOptions().SetDatabaseId(c.databaseId);
    client.SetStorage(&storage);
    EXPECT_EQ(storage.BiometricType(), WINBIO_TYPE_FINGERPRINT);
  }
  ScriptUnits(2);
  // The service lists kPoolId, so a storage with that id takes the path that opens the pool. An
  // unlisted id would be registered instead, and no session would open.
  wynfake::FakeResponse databases;
  databases.databases = {Database(kPoolId)};
  wynfake::SetDefault("WinBioEnumDatabases", databases);

  ASSERT_TRUE(client.InitializeSensors());
  const auto opens = wynfake::CallsTo("WinBioOpenSession");
  ASSERT_EQ(opens.size(), 1u);
  const auto& args = opens[0].args;
  EXPECT_EQ(args[0], WINBIO_TYPE_FINGERPRINT);
  EXPECT_EQ(args[1], c.pool);
  EXPECT_EQ(args[2], c.flags);
  EXPECT_EQ(args[4], c.unitCount);
  // The unit array pointer must be null exactly when the count is 0.
  EXPECT_EQ(opens[0].IsNull(3), c.unitCount == 0);
  EXPECT_EQ(opens[0].IsNull(5), c.databaseNull);
  if (c.unitCount == 1) {
    // ScriptUnits(2) yields units 10 and 11, and a private pool is opened on a single unit, here
    // 11.
    EXPECT_EQ(opens[0].unitIds, std::vector<WINBIO_UNIT_ID>{11}) << "the last unit enumerated";
  }
  if (!c.databaseNull) {
    ASSERT_TRUE(opens[0].databaseId.has_value());
    // Both sides are compared as text made from a GUID, in upper case with braces. The row with
    // the lower-case id without braces must therefore end in the same database as kPoolId.
    EXPECT_EQ(Text(GUIDToText(*opens[0].databaseId)), Text(kPoolId));
  }
  EXPECT_TRUE(client.SessionIsOpen());
  // The storage is local to this body while the client belongs to the fixture, so it is detached
  // before it goes out of scope.
  client.SetStorage(nullptr);
}

// The lambda turns each row's name into a test name suffix, so names must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenArgumentsTest,
    testing::Values(OpenCase{"NoStorage", false, u"", 1, 0, 0, true},
                    OpenCase{"StorageWithGuid", true, kPoolId, 2, 0x10000, 1, false},
                    OpenCase{"StorageLowerCaseUnbraced", true,
                             u"3478e3ef-0a0e-40c5-9179-f95144c47ce1", 2, 0x10000, 1, false},
                    OpenCase{"StorageWithEmptyId", true, u"", 2, 0x10000, 0, true}),
    [](const testing::TestParamInfo<OpenCase>& p) { return p.param.name; });

TEST_F(ClientTest, RawCaptureOpensWithTheRawFlagOnlyInsideTheCapture) {
  // One enumeration for each of the two sessions: CaptureSample opens the first itself,
  // InitializeSensors the second.
  ScriptUnits(1);
  ScriptUnits(1);
  // The capture fails, so the second open also proves that the raw flag does not outlast a failed
  // capture.
  wynfake::ScriptResult("WinBioCaptureSample", WINBIO_E_BAD_CAPTURE);
  client.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  ASSERT_TRUE(client.InitializeSensors());
  const auto opens = wynfake::CallsTo("WinBioOpenSession");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].args[2], WINBIO_FLAG_RAW);
  EXPECT_EQ(opens[1].args[2], WINBIO_FLAG_DEFAULT);
  const auto captures = wynfake::CallsTo("WinBioCaptureSample");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].args[1], WINBIO_NO_PURPOSE_AVAILABLE);
  EXPECT_EQ(captures[0].args[2], WINBIO_DATA_FLAG_RAW);
}

TEST_F(ClientTest, EnumerationRaisesOncePerUnitWithTheUnitAlreadySelected) {
  ScriptUnits(3);
  client.EnumBiometricUnits();
  // "current" is the client's unit at the time of the event: it moves with the enumeration, 10
  // then 11 then 12, and stays at the last.
  EXPECT_EQ(TakeLog(),
            (Lines{"EnumBiometricUnit 10 1/3 current 10", "EnumBiometricUnit 11 2/3 current 11",
                   "EnumBiometricUnit 12 3/3 current 12"}));
  EXPECT_EQ(client.UnitId(), 12u);
}

// A preferred unit replaces the last one enumerated, but only when the framework lists it; the
// session of a private pool and an enrollment then use it.
TEST_F(ClientTest, APreferredUnitIsUsedWhenListedAndRefusedOtherwise) {
  // Units 10, 11 and 12 are listed. A preference of 0 means none, so the last one, 12, is used; 13
  // is not listed and must be refused rather than replaced by 12.
  const struct {
    WINBIO_UNIT_ID preferred;
    WINBIO_UNIT_ID used;  // 0: the enumeration fails
  } cases[] = {{0, 12}, {10, 10}, {11, 11}, {12, 12}, {13, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    ScriptUnits(3);
    client.SetPreferredUnitId(c.preferred);
    if (c.used != 0) {
      client.EnumBiometricUnits();
      EXPECT_EQ(client.UnitId(), c.used);
    } else {
      try {
        client.EnumBiometricUnits();
        ADD_FAILURE() << "no exception";
      } catch (const TwynBiometricsException& e) {
        EXPECT_EQ(e.Code(), WINBIO_E_INVALID_UNIT);
      }
    }
    // The refusal comes after the whole list has been walked, so even 13 yields three events.
    // Taking the log here also empties it for the next case.
    EXPECT_EQ(TakeLog().size(), 3u) << "every unit is still reported";
  }
  client.SetPreferredUnitId(0);
}

TEST_F(ClientTest, EnumerationWithoutUnitsRaisesSensorNotFound) {
  ScriptUnits(0);
  try {
    client.EnumBiometricUnits();
    FAIL() << "no exception";
  } catch (const TwynBiometricsException& e) {
    EXPECT_EQ(Text(e.Message()), "Sensor not found!.");
    // No framework error stands behind this exception, hence the code 0.
    EXPECT_EQ(e.Code(), 0);
  }
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(ClientTest, EnumerationArrayIsReleasedWhenAHandlerRaises) {
  ScriptUnits(2);
  // The handler throws at the first of two units, while the client still holds the framework's
  // array. The exception must come out with its own type.
  client.SetOnEnumBiometricUnit([](TObject*, const WINBIO_UNIT_SCHEMA&, std::int32_t,
                                   std::int32_t) { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(client.EnumBiometricUnits(), std::runtime_error);
  // TearDown checks that the array was released exactly once.
}

TEST_F(ClientTest, CancelAndCloseWithoutASessionDoNothing) {
  client.Cancel();
  client.CloseSession();
  // Without a handle the framework is not called at all.
  EXPECT_TRUE(wynfake::Calls().empty());
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(ClientTest, CloseRaisesWithTheOldHandleAndClearsTheUnit) {
  OpenSystemSession(5);
  EXPECT_EQ(client.UnitId(), 10u);
  client.Cancel();
  client.CloseSession();
  // The close event carries 5, the handle just closed, although the client no longer holds it
  // afterwards. Cancel leaves the session open, otherwise the close would have nothing to report.
  EXPECT_EQ(TakeLog(), (Lines{"Cancel 5", "CloseSession 5"}));
  EXPECT_FALSE(client.SessionIsOpen());
  EXPECT_EQ(client.UnitId(), 0u);
}

TEST_F(ClientTest, FailedCloseChangesNothingAndReachesTheCaller) {
  OpenSystemSession(5);
  // With no error handler the framework's exception itself reaches the caller.
  client.SetOnError({});
  wynfake::ScriptResult("WinBioCloseSession", WINBIO_E_SESSION_BUSY);
  EXPECT_THROW(client.CloseSession(), TwynBiometricsException);
  // Handle and unit are cleared only after a successful close, so a later attempt still has
  // session 5 to close.
  EXPECT_EQ(client.Session(), 5u);
  EXPECT_EQ(client.UnitId(), 10u);
}

TEST_F(ClientTest, InitializeSensorsAbandonsAnOpenSession) {
  OpenSystemSession(5);
  ScriptUnits(1);
  wynfake::FakeResponse open;
  // A handle other than 5 shows that the session was replaced, not kept.
  open.sessionHandle = 6;
  wynfake::Script("WinBioOpenSession", open);
  ASSERT_TRUE(client.InitializeSensors());
  EXPECT_TRUE(wynfake::CallsTo("WinBioCloseSession").empty());
  EXPECT_EQ(TakeLog(), (Lines{"EnumBiometricUnit 10 1/1 current 10", "OpenSession 6"}));
}

TEST_F(ClientTest, InitializeSensorsFailureWithoutOnErrorReturnsFalse) {
  client.SetOnError({});
  wynfake::ScriptResult("WinBioEnumBiometricUnits", WINBIO_E_DEVICE_FAILURE);
  // Without a handler the return value is the only sign of failure; nothing is thrown or logged.
  EXPECT_FALSE(client.InitializeSensors());
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(ClientTest, InitializeSensorsFailureWithOnErrorReportsOnceThenAborts) {
  wynfake::ScriptResult("WinBioEnumBiometricUnits", WINBIO_E_DEVICE_FAILURE);
  EXPECT_THROW(client.InitializeSensors(), EAbort);
  // The code is the HRESULT printed as a signed decimal: 0x80098036 becomes -2146861002.
  EXPECT_EQ(TakeLog(), Lines{"Error A biometric sensor has failed. [-2146861002]"});
}

TEST_F(PrivatePoolTest, UnlistedPoolIsRegisteredByAnAdministratorAndNoSessionIsOpen) {
  TempRootWithStore root;
  ScriptUnits(2);
  // The list is not empty but holds another id, so the pool has to be looked for by its GUID.
  ListDatabases({Database(u"{00000000-0000-0000-0000-00000000000A}")});
  EXPECT_TRUE(client.InitializeSensors());
  // The lookup that finds the pool missing raises no event. The one EnumDatabase line comes from a
  // second enumeration, made between the Before and After events.
  EXPECT_EQ(TakeLog(),
            (Lines{"EnumBiometricUnit 10 1/2 current 10", "EnumBiometricUnit 11 2/2 current 11",
                   "BeforeInitializeStorage {3478E3EF-0A0E-40C5-9179-F95144C47CE1}",
                   "EnumDatabase {00000000-0000-0000-0000-00000000000A} 1/1",
                   "AfterInitializeStorage {3478E3EF-0A0E-40C5-9179-F95144C47CE1}"}));
  // The database is added before the unit, both with 11, the last unit enumerated. Registration
  // counts as success although no session follows.
  EXPECT_EQ(storage.calls, (Lines{"AddDatabase {3478E3EF-0A0E-40C5-9179-F95144C47CE1} 11",
                                  "AddUnit {3478E3EF-0A0E-40C5-9179-F95144C47CE1} 11"}));
  EXPECT_FALSE(client.SessionIsOpen());
  EXPECT_EQ(client.UnitId(), 0u);
  EXPECT_TRUE(wynfake::CallsTo("WinBioOpenSession").empty());
}

TEST_F(PrivatePoolTest, RebuildWithAnOpenSessionCancelsRemovesAndRegistersAgain) {
  TempRootWithStore root;
  ListDatabases({Database(kPoolId)});
  ScriptUnits(1);
  wynfake::FakeResponse open;
  open.sessionHandle = 9;
  wynfake::Script("WinBioOpenSession", open);
  ASSERT_TRUE(client.InitializeSensors());
  // Drops the events of the opening, so the next check sees the rebuild alone.
  TakeLog();

  client.RebuildStorage();
  EXPECT_EQ(TakeLog(), (Lines{"Cancel 9", "BeforeInitializeStorage " + Text(kPoolId),
                              "EnumDatabase " + Text(kPoolId) + " 1/1",
                              "AfterInitializeStorage " + Text(kPoolId)}));
  // The storage calls were not reset, so this also shows that opening a listed pool asks nothing
  // of the storage. Unit 10 is taken from the open session without a new enumeration.
  EXPECT_EQ(storage.calls,
            (Lines{"RemoveDatabase " + Text(kPoolId), "AddDatabase " + Text(kPoolId) + " 10",
                   "AddUnit " + Text(kPoolId) + " 10"}));
  EXPECT_TRUE(wynfake::CallsTo("WinBioCloseSession").empty());
  EXPECT_EQ(client.Session(), 0u) << "abandoned, never closed";
}

// Without a current unit a rebuild would register unit 0, which the storage skips silently after
// it has removed the old registration: the units are enumerated first, and with none nothing is
// removed.
TEST_F(PrivatePoolTest, RebuildAsTheFirstOperationEnumeratesTheUnitsFirst) {
  TempRootWithStore root;
  ListDatabases({Database(kPoolId)});
  ScriptUnits(2);
  client.RebuildStorage();
  EXPECT_EQ(
      TakeLog(),
      (Lines{"EnumBiometricUnit 10 1/2 current 10", "EnumBiometricUnit 11 2/2 current 11",
             "BeforeInitializeStorage " + Text(kPoolId), "EnumDatabase " + Text(kPoolId) + " 1/1",
             "AfterInitializeStorage " + Text(kPoolId)}));
  EXPECT_EQ(storage.calls,
            (Lines{"RemoveDatabase " + Text(kPoolId), "AddDatabase " + Text(kPoolId) + " 11",
                   "AddUnit " + Text(kPoolId) + " 11"}));
  EXPECT_EQ(client.UnitId(), 0u) << "cleared with the session";
}

TEST_F(PrivatePoolTest, RebuildWithoutAnyUnitRemovesNothing) {
  TempRootWithStore root;
  ListDatabases({Database(kPoolId)});
  ScriptUnits(0);
  EXPECT_THROW(client.RebuildStorage(), EAbort);
  // A direct EnumBiometricUnits throws this error to its caller; a rebuild reports it to the
  // handler and then aborts.
  EXPECT_EQ(TakeLog(), Lines{"Error Sensor not found!. [0]"});
  EXPECT_TRUE(storage.calls.empty());
}

TEST_F(PrivatePoolTest, RebuildWithANonGuidIdReportsTheParserError) {
  storage.StorageOptions().SetDatabaseId(u"not-a-guid");
  EXPECT_THROW(client.RebuildStorage(), EAbort);
  // The message shows the id in braces and upper case: it is normalised before it is parsed.
  EXPECT_EQ(TakeLog(), Lines{"Error '{NOT-A-GUID}' is not a valid GUID value [0]"});
  EXPECT_TRUE(storage.calls.empty());
}

TEST_F(PrivatePoolTest, EnumerationFailureStillRaisesAfterInitializeStorage) {
  TempRootWithStore root;
  ScriptUnits(1);
  ListDatabases({});  // the pool is not listed ...
  wynfake::FakeResponse fails;
  fails.result = WINBIO_E_DATABASE_CANT_OPEN;  // ... and the registration's enumeration fails
  // The first answer, an empty list, serves the lookup of the pool; the second, the failure,
  // serves the enumeration inside the registration.
  wynfake::Script("WinBioEnumDatabases", {});
  wynfake::Script("WinBioEnumDatabases", fails);
  EXPECT_THROW(client.InitializeSensors(), EAbort);
  const Lines log = TakeLog();
  // Checked first because the lines are then read by index.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "BeforeInitializeStorage " + Text(kPoolId));
  // The After event is raised despite the failure, so handlers see a matched pair, and the error
  // is reported last.
  EXPECT_EQ(log[2], "AfterInitializeStorage " + Text(kPoolId));
  EXPECT_EQ(log[3],
            "Error The storage adapter was not able to open an existing database. [-2146861038]");
  // The registration enumerates before it adds anything, so a failure there leaves the storage
  // untouched.
  EXPECT_TRUE(storage.calls.empty());
}

}  // namespace
}  // namespace wyn::test
