// A private pool registered by the library's storage: invisible to the service until it
// restarts, then opened with the basic flag, and its unit kept from everyone else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "run_folder.h"
#include "service_config.h"
#include "service_harness.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {
namespace {

// The braces are part of the value: the first test looks for this exact string among the listed
// database ids, while the database file on disk carries the same GUID without braces. Change both
// together.
constexpr char16_t kPool[] = u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";

// Returns an empty list when the enumeration fails, so a failed call shows up in the callers as a
// wrong count. The ids are copied into strings before Free releases the schema array they are read
// from.
std::vector<std::u16string> ListedDatabases() {
  WINBIO_STORAGE_SCHEMA* schemas = nullptr;
  SIZE_T count = 0;
  std::vector<std::u16string> ids;
  if (WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &schemas, &count) == S_OK) {
    for (SIZE_T i = 0; i < count; ++i) {
      ids.push_back(schemas[i].GetDatabaseId());
    }
    WinBioDLL()->Free(schemas);
  }
  return ids;
}

// A missing or unreadable file leaves 0 here, which RestartService rejects with its check for a
// pid above 0.
pid_t PidFromFile() {
  std::ifstream in(service::PidFilePath());
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

class PrivatePoolTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    storage_.StorageOptions().SetDatabaseId(kPool);
    // The client is given a pointer to the fixture's own storage object, which TearDown takes back
    // before the base class shuts down.
    client_.SetStorage(&storage_);
    // Errors are collected rather than asserted here, so a test can compare the whole list with an
    // empty one and a failure prints each message with its code.
    client_.SetOnError([this](TObject*, const std::u16string& message, std::int32_t code) {
      errors_.push_back(platform::ToUtf8(message) + " " + std::to_string(code));
    });
    client_.SetOnEnrollCommit(
        [this](TObject*, const WINBIO_IDENTITY& identity, bool) { committed_ = identity; });
    client_.SetOnIdentify([this](TObject*, std::int32_t, const WINBIO_IDENTITY& identity,
                                 WINBIO_BIOMETRIC_SUBTYPE,
                                 WINBIO_REJECT_DETAIL) { identified_ = identity; });
  }

  void TearDown() override {
    client_.SetStorage(nullptr);
    ServiceTest::TearDown();
  }

  // `wbiosrvc stop` then `wbiosrvc start`, as an administrator would restart the service.
  void RestartService() {
    SetServiceStartType(4);  // no call may start it while it is stopped
    const ToolResult stop = RunTool(ServiceProgram("wbiosrvc"), {"stop"});
    ASSERT_EQ(stop.exitCode, 0) << stop.output;
    ::waitpid(service_, nullptr, 0);
    // Cleared once the old process has been reaped, so that a failed start below does not leave
    // the fixture holding the pid of a process that is gone.
    service_ = 0;
    // Null output pointers give E_POINTER even with the service stopped, whereas the valid call
    // below reports the unreachable server.
    EXPECT_EQ(WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, nullptr, nullptr), E_POINTER);
    WINBIO_STORAGE_SCHEMA* schemas = nullptr;
    SIZE_T count = 0;
    EXPECT_EQ(WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &schemas, &count),
              RPC_S_SERVER_UNAVAILABLE_HR);
    const ToolResult start = RunTool(ServiceProgram("wbiosrvc"), {"start"});
    ASSERT_EQ(start.exitCode, 0) << start.output;
    // The tool starts the new process, so the fixture learns its pid from the file.
    service_ = PidFromFile();
    ASSERT_GT(service_, 0);
  }

  // Declared before client_, and so destroyed after it: the client never outlives the storage it
  // was pointed at.
  TwynWinBioStorageFile storage_;
  TwynWinBioFingerPrint client_;
  std::vector<std::string> errors_;
  WINBIO_IDENTITY committed_{};
  WINBIO_IDENTITY identified_{};
};

TEST_F(PrivatePoolTest, IsInvisibleUntilTheServiceRestartsThenOpensWithTheBasicFlag) {
  // The first initialisation registers the pool and opens nothing.
  ASSERT_TRUE(client_.InitializeSensors());
  // Success from InitializeSensors does not imply an open session, which is why the tests check
  // both.
  EXPECT_FALSE(client_.SessionIsOpen());
  EXPECT_EQ(ListedDatabases().size(), 1u) << "a registration reached the running service";

  RestartService();
  const std::vector<std::u16string> listed = ListedDatabases();
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), kPool), listed.end());
  struct stat st {};
  const std::string file =
      platform::ToUtf8(platform::NativePath(u"\\SYSTEM32\\WINBIODATABASE\\"
                                            u"3478E3EF-0A0E-40C5-9179-F95144C47CE1.DAT"));
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same call as before the restart now finds the pool in the service and opens it.
  ASSERT_TRUE(client_.InitializeSensors());
  ASSERT_TRUE(client_.SessionIsOpen());
  // The touches are queued first because the enrollment runs to its commit inside the call:
  // committed_ is checked straight after it.
  for (int i = 0; i < 4; ++i) {
    Fingers().Touch(1, "alice-right-index");
  }
  client_.EnrollBiometric(WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  // Proves that the commit callback ran. Without this, two identities still zeroed would compare
  // equal further down.
  ASSERT_EQ(committed_.Type, WINBIO_ID_TYPE_GUID);
  Fingers().Touch(1, "alice-right-index");
  client_.Identify();
  EXPECT_EQ(IdentityText(identified_), IdentityText(committed_));
  EXPECT_EQ(errors_, std::vector<std::string>{});

  // While the pool is open its unit belongs to it alone.
  WINBIO_SESSION_HANDLE system = 0;
  // Opening a system session succeeds even though the unit is taken; the refusal comes only when
  // the session tries to use a sensor.
  ASSERT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                     WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &system),
            S_OK);
  EXPECT_EQ(WinBioDLL()->LocateSensor(system, nullptr), WINBIO_E_SENSOR_UNAVAILABLE);
  WINBIO_GUID pool = TextToGUID(kPool);
  WINBIO_SESSION_HANDLE second = 0;
  EXPECT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_PRIVATE,
                                     WINBIO_FLAG_BASIC, {1}, 1, &pool, &second),
            WINBIO_E_DEVICE_BUSY);
  // Closed, it returns to the system pool.
  client_.CloseSession();
  // The finger need not be enrolled, since locating only reports which unit was touched. The
  // system session opened while the unit was held is reused, so it must regain the unit without
  // being reopened.
  Fingers().Touch(1, "anyone");
  WINBIO_UNIT_ID located = 0;
  EXPECT_EQ(WinBioDLL()->LocateSensor(system, &located), S_OK);
  EXPECT_EQ(located, 1u);
  EXPECT_EQ(WinBioDLL()->CloseSession(system), S_OK);
}

// A unit held by another program's private session (the demo's, on Open Storage): wbio says who
// holds it rather than that there is no such unit, and the unit serves wbio again once closed.
TEST_F(PrivatePoolTest, WbioSaysAUnitIsHeldByAnotherProgramsPrivateSession) {
  ASSERT_TRUE(client_.InitializeSensors());
  RestartService();
  ASSERT_TRUE(client_.InitializeSensors());
  ASSERT_TRUE(client_.SessionIsOpen());
  const std::string wbio = ServiceProgram("wbio");
  // No touch is queued, so the tool has to give up on the held unit without waiting for a finger.
  const ToolResult held = RunTool(wbio, {"enroll", "--finger", "right-index"});
  EXPECT_EQ(held.exitCode, 6) << held.output;
  EXPECT_NE(held.output.find("sensor 1 (ROOT\\WBIOVIRTUAL\\0000) is held by another program's "
                             "private session"),
            std::string::npos)
      << held.output;
  EXPECT_EQ(held.output.find("no such unit"), std::string::npos) << held.output;

  client_.CloseSession();
  // Queued only after the session is closed, so that the touches are there for wbio's enrollment.
  for (int i = 0; i < 4; ++i) {
    Fingers().Touch(1, "alice-right-index");
  }
  const ToolResult enrolled = RunTool(wbio, {"enroll", "--finger", "right-index"});
  EXPECT_EQ(enrolled.exitCode, 0) << enrolled.output;
  // Lift returns the touches nobody consumed: an enrollment that finished after three of the four
  // would leave one here and fail the test.
  EXPECT_EQ(Fingers().Lift(), std::vector<std::string>{}) << "every touch was taken";
}

TEST_F(PrivatePoolTest, OpeningAPoolTheConfigurationDoesNotDescribeFails) {
  ASSERT_TRUE(client_.InitializeSensors());
  // After the restart the service knows the pool, but InitializeSensors is not called again, so
  // client_ does not hold unit 1 and the refusals below cannot come from a busy device.
  RestartService();
  WINBIO_GUID pool = TextToGUID(kPool);
  WINBIO_GUID unknown = TextToGUID(u"{00000000-1111-2222-3333-444444444444}");
  // Each row departs in one argument from a valid request, which is the basic flag, unit 1 and the
  // pool's GUID, so a refusal can be pinned on that argument.
  const struct {
    const char* what;
    WINBIO_SESSION_FLAGS flags;
    std::vector<WINBIO_UNIT_ID> units;
    WINBIO_GUID* database;
  } cases[] = {
      {"no pool flag", WINBIO_FLAG_DEFAULT, {1}, &pool},
      {"a sensor mode no configuration has", WINBIO_FLAG_ADVANCED, {1}, &pool},
      {"no unit", WINBIO_FLAG_BASIC, {}, &pool},
      {"a unit that does not exist", WINBIO_FLAG_BASIC, {7}, &pool},
      {"an unknown database", WINBIO_FLAG_BASIC, {1}, &unknown},
      {"no database", WINBIO_FLAG_BASIC, {1}, nullptr},
      {"the on-chip database", WINBIO_FLAG_BASIC, {1}, WINBIO_DB_ONCHIP},
  };
  for (const auto& c : cases) {
    WINBIO_SESSION_HANDLE session = 0;
    EXPECT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_PRIVATE, c.flags,
                                       c.units, c.units.size(), c.database, &session),
              WINBIO_E_CONFIGURATION_FAILURE)
        << c.what;
  }
  // The pool's own database, named by the pseudo-pointer WINBIO_DB_DEFAULT.
  WINBIO_SESSION_HANDLE session = 0;
  // Succeeding right after the refused attempts also shows that none of them kept hold of unit 1.
  EXPECT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_PRIVATE,
                                     WINBIO_FLAG_BASIC, {1}, 1, WINBIO_DB_DEFAULT, &session),
            S_OK);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
}

}  // namespace
}  // namespace wyn::test
