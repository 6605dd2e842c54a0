/*
 * Checks how the platform layer maps Windows paths into the machine root, tests and removes files,
 * reads the environment and finds the temporary folder and the running program. Several results
 * depend on environment variables, which belong to the whole process, so the tests that set them
 * do it through EnvOverride, whose destructor undoes the changes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>

#include <cstdlib>
#include <fstream>

#include "temp_root.h"
#include "wyn/platform.h"

namespace wyn::platform {
namespace {

using wyn::test::TempRoot;

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvOverride {
 public:
  void Set(const char* name, const char* value) {
    // Must come before the change, or the new value would be saved as the old one.
    Remember(name);
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Undoes the changes newest first, because a name may be set twice. If WYNBIO_ROOT is unset and
  // then set to "", the second entry remembers "unset" and the first the starting value, which
  // must be put back last.
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // Copies the text, since a later setenv may invalidate the pointer from getenv. An empty
  // optional means the variable was unset, which differs from set but empty.
  void Remember(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct PathCase {
  std::u16string windows;
  std::u16string native;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << ToUtf8(c.windows);
}

class PlatformNativePath : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override { env_.Set("WYNBIO_ROOT", "/srv/wyn/"); }  // trailing "/" dropped
  EnvOverride env_;
};

TEST_P(PlatformNativePath, MapsIntoTheMachineRoot) {
  EXPECT_EQ(NativePath(GetParam().windows), GetParam().native);
}

// The drive letter is lowered and the rest keeps its case. A path with a leading backslash but no
// drive goes to drive C, and "C:rel" is taken from the drive's root. A leading "/" marks a native
// path, left untouched even if it contains a backslash. "1:" is no drive, so only its separators
// change.
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformNativePath,
    ::testing::Values(
        PathCase{uR"(C:\X\Y)", u"/srv/wyn/drive_c/X/Y"},
        PathCase{uR"(d:\Data\Db.dat)", u"/srv/wyn/drive_d/Data/Db.dat"},
        PathCase{uR"(Z:/mixed\seps)", u"/srv/wyn/drive_z/mixed/seps"},
        PathCase{uR"(C:)", u"/srv/wyn/drive_c"}, PathCase{uR"(C:rel\x)", u"/srv/wyn/drive_c/rel/x"},
        PathCase{uR"(\SYSTEM32\WINBIODATABASE\)", u"/srv/wyn/drive_c/SYSTEM32/WINBIODATABASE/"},
        PathCase{uR"(/usr/lib/x.so)", u"/usr/lib/x.so"}, PathCase{uR"(/odd\name)", uR"(/odd\name)"},
        PathCase{uR"(conf\app.ini)", u"conf/app.ini"}, PathCase{uR"(1:\x)", u"1:/x"},
        PathCase{u"", u""}));

TEST(PlatformMachineRoot, DefaultsWhenUnsetOrEmpty) {
  EnvOverride env;
  // The cast gives both list elements the same type; a bare nullptr beside "" would not compile
  // here.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    env.Set("WYNBIO_ROOT", value);
    EXPECT_EQ(MachineRoot(), u"/var/lib/wynbiometrics");
    EXPECT_EQ(NativePath(uR"(C:\X)"), u"/var/lib/wynbiometrics/drive_c/X");
  }
}

TEST(PlatformFiles, ExistsAndDeleteTakeWindowsPaths) {
  TempRoot root;
  ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
  ASSERT_EQ(::mkdir(root.File("drive_c").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(root.File("drive_c/Folder").c_str(), 0755), 0);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // checks.
  std::ofstream(root.File("drive_c/Folder/File.txt")) << "x";

  EXPECT_TRUE(FileExists(uR"(C:\Folder\File.txt)"));
  EXPECT_TRUE(FileExists(FromUtf8(root.File("drive_c/Folder/File.txt"))));
  EXPECT_FALSE(FileExists(uR"(C:\Folder\file.txt)"));  // POSIX names keep their case
  EXPECT_FALSE(FileExists(uR"(C:\Folder)"));           // a folder is not a file
  EXPECT_FALSE(FileExists(u""));

  EXPECT_FALSE(RemoveFile(uR"(C:\Folder)"));
  EXPECT_FALSE(RemoveFile(uR"(C:\Folder\Missing.txt)"));
  EXPECT_TRUE(RemoveFile(uR"(\Folder\File.txt)"));
  EXPECT_FALSE(FileExists(uR"(C:\Folder\File.txt)"));
  EXPECT_FALSE(RemoveFile(uR"(C:\Folder\File.txt)"));
  // The folder must have survived the refused RemoveFile call above.
  struct stat st {};
  EXPECT_EQ(::stat(root.File("drive_c/Folder").c_str(), &st), 0);
}

TEST(PlatformEnvironment, GetEnvConvertsAndReportsUnset) {
  EnvOverride env;
  env.Set("WYN_TEST_VALUE", "caf\xC3\xA9");
  env.Set("WYN_TEST_EMPTY", "");
  env.Set("windir", nullptr);
  EXPECT_EQ(GetEnv(u"WYN_TEST_VALUE"), std::optional<std::u16string>(u"caf\u00E9"));
  EXPECT_EQ(GetEnv(u"WYN_TEST_EMPTY"), std::optional<std::u16string>(u""));
  EXPECT_EQ(GetEnv(u"windir"), std::nullopt);
  EXPECT_EQ(GetEnv(u""), std::nullopt);
  // Environment entries are stored as NAME=value, so a plain prefix comparison would wrongly match
  // this name.
  EXPECT_EQ(GetEnv(u"WYN_TEST_VALUE=caf"), std::nullopt);
}

struct TempCase {
  const char* temp;
  const char* tmpdir;
  std::u16string folder;
};

void PrintTo(const TempCase& c, std::ostream* os) {
  *os << (c.temp ? c.temp : "(unset)") << " " << (c.tmpdir ? c.tmpdir : "(unset)");
}

class PlatformTempFolder : public ::testing::TestWithParam<TempCase> {};

TEST_P(PlatformTempFolder, PrefersTempThenTmpdir) {
  EnvOverride env;
  env.Set("TEMP", GetParam().temp);
  env.Set("TMPDIR", GetParam().tmpdir);
  EXPECT_EQ(TempFolder(), GetParam().folder);
}

// An empty variable counts as unset: the search moves on to TMPDIR and finally to /tmp.
INSTANTIATE_TEST_SUITE_P(Order, PlatformTempFolder,
                         ::testing::Values(TempCase{"/t1", "/t2", u"/t1"},
                                           TempCase{nullptr, "/t2", u"/t2"},
                                           TempCase{"", "/t2", u"/t2"},
                                           TempCase{nullptr, nullptr, u"/tmp"},
                                           TempCase{"", "", u"/tmp"}));

TEST(PlatformExecutable, PathIsThisProgram) {
  const std::u16string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), u'/');
  EXPECT_TRUE(FileExists(path));
  // Tied to the name of the test binary, so renaming that program means changing this text.
  EXPECT_EQ(path.substr(path.rfind(u'/') + 1), u"platform_posix_test");
}

}  // namespace
}  // namespace wyn::platform
