// The four operations in a process that may not change the machine's configuration.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "storage_fixture.h"

namespace wyn::test {
namespace {

// Runs each of the four storage operations twice: first in a forked child that has given up root,
// where nothing may change, then in the parent with full rights, where something must. The child
// inherits the storage, its handlers and events_ as copies, so it compares the events itself and
// hands the verdict back as an exit code. The machine store is shared by both processes, so the
// parent judges it by comparing snapshots.
constexpr char16_t kFile[] = u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\POOL.DAT";
constexpr char kNotAdministrator[] =
    "Error Unable to write to registry. Your application does NOT have Administrator level "
    "privileges. [5000]";

enum class Operation { AddDatabase, RemoveDatabase, AddUnit, RemoveUnit };

struct AdministratorCase {
  const char* label;
  Operation operation;
  bool errorHandler;
  friend void PrintTo(const AdministratorCase& c, std::ostream* os) { *os << c.label; }
};

class StorageAdministratorTest : public StorageTest,
                                 public ::testing::WithParamInterface<AdministratorCase> {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // With the right to write, each operation would change something here.
    ListUnits({Unit(kUnit, kDevice)});
    // The privileged run needs this split: RemoveDatabase stops with 5002 unless the service lists
    // the database, and AddDatabase stops with 5004 if it does.
    ListDatabases(GetParam().operation == Operation::RemoveDatabase
                      ? std::vector<WINBIO_STORAGE_SCHEMA>{Database(kDatabase, kFile)}
                      : std::vector<WINBIO_STORAGE_SCHEMA>{});
    MakeKey(ConfigurationsKey(kDevice));
    PutConfiguration(kDevice, u"0", kDatabaseBare);
    // Only FilePath is present, so AddDatabase still has missing values to fill in.
    Put(kDatabaseKey, u"FilePath", Text(kFile));
    MakeFile(kFile);
  }

  // The child's call works on its own copy of storage_, so the parent's later call starts from the
  // state set up before the fork.
  void Run() {
    switch (GetParam().operation) {
      case Operation::AddDatabase:
        storage_.AddDatabase(kDatabase, kUnit);
        break;
      case Operation::RemoveDatabase:
        storage_.RemoveDatabase(kDatabase);
        break;
      case Operation::AddUnit:
        storage_.AddUnit(kDatabase, kUnit);
        break;
      case Operation::RemoveUnit:
        storage_.RemoveUnit(kDatabase, kUnit);
        break;
    }
  }
};

TEST_P(StorageAdministratorTest, ChangesNothingAndReports5000) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to drop to an unprivileged uid";
  }
  if (!GetParam().errorHandler) {
    storage_.SetOnError(nullptr);
  }
  // Readable by everyone, writable only by its owner, as a machine store is.
  ASSERT_EQ(chmod(root_.Path().c_str(), 0755), 0);
  for (const auto& entry : std::filesystem::directory_iterator(root_.Path())) {
    if (entry.is_regular_file()) {
      ASSERT_EQ(chmod(entry.path().c_str(), 0644), 0);
    }
  }
  const std::string before = Snapshot();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: groups and gid can be changed only while the process is still root, so
    // setuid comes last.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      // _exit ends the child at once; returning instead would run the fixture's teardown and the
      // remaining tests in a second process.
      _exit(2);
    }
    try {
      Run();
    } catch (...) {
      _exit(3);
    }
    const std::vector<std::string> expected = GetParam().errorHandler
                                                  ? std::vector<std::string>{kNotAdministrator}
                                                  : std::vector<std::string>{};
    _exit(events_ == expected ? 0 : 1);
  }
  int status = 0;
  // Waiting ensures that the child has finished before the snapshot is compared.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: other events than the one OnError with 5000; 2: could not drop rights; 3: raised";
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(platform::FileExists(kFile));

  // The same operation with the right to write does change the machine.
  Run();
  // Snapshot covers registry keys only, so a deleted template file counts as a change of its own.
  EXPECT_TRUE(Snapshot() != before || !platform::FileExists(kFile));
}

INSTANTIATE_TEST_SUITE_P(
    Storage, StorageAdministratorTest,
    ::testing::Values(AdministratorCase{"AddDatabase", Operation::AddDatabase, true},
                      AdministratorCase{"RemoveDatabase", Operation::RemoveDatabase, true},
                      AdministratorCase{"AddUnit", Operation::AddUnit, true},
                      AdministratorCase{"RemoveUnit", Operation::RemoveUnit, true},
                      AdministratorCase{"AddDatabaseSilently", Operation::AddDatabase, false},
                      AdministratorCase{"RemoveDatabaseSilently", Operation::RemoveDatabase, false},
                      AdministratorCase{"AddUnitSilently", Operation::AddUnit, false},
                      AdministratorCase{"RemoveUnitSilently", Operation::RemoveUnit, false}),
    ByLabel());

}  // namespace
}  // namespace wyn::test
