// Sensor initialisation by a process that may not write the machine's configuration: a machine
// root without a store. Only POSIX can give a test that (on Windows it takes a user without
// administrator rights, and Wine grants them to every process).
#include "client_fixture.h"
#include "private_pool_fixture.h"
#include "temp_root.h"

namespace wyn::test {
namespace {

TEST_F(PrivatePoolTest, WithoutAdministratorRightsNothingIsRegistered) {
  TempRootWithoutStore root;  // the probe cannot write: not an administrator
  ScriptUnits(1);
  ListDatabases({});
  EXPECT_THROW(client.InitializeSensors(), EAbort);
  EXPECT_EQ(TakeLog(), (Lines{"EnumBiometricUnit 10 1/1 current 10",
                              "Error Unable to write to registry. Your application does NOT have "
                              "Administrator level privileges. [5005]"}));
  EXPECT_TRUE(storage.calls.empty());
}

}  // namespace
}  // namespace wyn::test
