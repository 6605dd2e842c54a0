// The administrator probe against the machine store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "temp_root.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"

namespace wyn {
namespace {

constexpr char16_t kProbeKey[] = u"Software\\Wynetic\\wynBiometrics";

TEST(IsAdministratorTest, OwnerOfAFreshStoreMayWriteAndTheKeyStaysEmpty) {
  test::TempRoot root;
  ASSERT_TRUE(platform::CreateMachineStore());
  EXPECT_TRUE(IsAdministrator());
  EXPECT_TRUE(IsAdministrator()) << "a second probe finds the key";

  platform::Registry registry(platform::kKeyRead);
  ASSERT_TRUE(registry.OpenKeyReadOnly(kProbeKey));
  // Being allowed to write must leave no trace beyond the key itself: no values and no subkeys.
  EXPECT_TRUE(registry.GetValueNames().empty());
  EXPECT_TRUE(registry.GetKeyNames().empty());
}

TEST(IsAdministratorTest, FalseWithoutAStoreAndCreatesNothing) {
  test::TempRoot root;
  EXPECT_FALSE(IsAdministrator());
  // A probe that set up the store in order to answer would leave an entry here.
  EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
}

TEST(IsAdministratorTest, FalseForAnUnprivilegedUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to drop to an unprivileged uid";
  }
  test::TempRoot root;
  ASSERT_TRUE(platform::CreateMachineStore());
  // Readable by everyone, writable only by its owner, as a machine store is.
  chmod(root.Path().c_str(), 0755);
  for (const auto& entry : std::filesystem::directory_iterator(root.Path())) {
    chmod(entry.path().c_str(), 0644);
  }

  // Giving up root cannot be undone, so a child does it and the parent keeps its rights for the
  // checks that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process would no longer be allowed to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      _exit(2);
    }
    // Uses _exit so the child does not run the exit handlers inherited from the test program. A
    // true answer becomes 1, the failure value.
    _exit(IsAdministrator() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unprivileged probe answered true; 2: setuid failed";

  platform::Registry registry(platform::kKeyRead);
  EXPECT_FALSE(registry.KeyExists(kProbeKey)) << "the refused probe must create nothing";
}

}  // namespace
}  // namespace wyn
