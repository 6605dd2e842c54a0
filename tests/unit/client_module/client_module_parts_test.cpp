// The client module's threads, and which service programs a demand start may run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "module_state.h"
#include "service_start.h"

namespace wyn::service::client {
namespace {

TEST(ThreadSetTest, RunsBodiesUntilJoinAllThenRefusesWithoutRunningAnything) {
  ThreadSet threads;
  std::atomic<int> ran{0};
  ASSERT_TRUE(threads.Spawn([&] { ++ran; }));
  ASSERT_TRUE(
      threads.Spawn([] { throw std::runtime_error("a body that throws ends its thread"); }));
  threads.JoinAll();
  EXPECT_EQ(ran.load(), 1);
  // The unload hook has run: a late start must be refused, not leave a thread to the
  // destructor (which ended the process).
  EXPECT_FALSE(threads.Spawn([&] { ++ran; }));
  threads.Reap();
  EXPECT_EQ(ran.load(), 1);
}

// A folder tree of its own under the system's temporary folder; "/tmp" itself is sticky.
class TrustedProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "wbiotrust.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    std::filesystem::create_directories(base_ + "/bin");
    ::chmod((base_ + "/bin").c_str(), 0755);
    program_ = base_ + "/bin/wbiosrvc";
    std::ofstream(program_) << "#!/bin/sh\n";
    ::chmod(program_.c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::string base_;
  std::string program_;
};

TEST_F(TrustedProgramTest, OnlyRootAndTheUserMayHaveChangedTheProgramOrAnyFolderAboveIt) {
  const uid_t me = ::geteuid();
  EXPECT_TRUE(TrustedServiceProgram(program_, me));

  struct Case {
    const char* what;
    std::string path;  // what is changed
    mode_t mode;       // its mode, or 0 to keep it
    uid_t owner;       // its owner, or -1 to keep it
  };
  const uid_t other = me == 0 ? 65534 : me + 1;  // changing an owner needs root
  const Case cases[] = {
      {"program writable by the group", program_, 0775, static_cast<uid_t>(-1)},
      {"program writable by anyone", program_, 0757, static_cast<uid_t>(-1)},
      {"folder writable by anyone", base_ + "/bin", 0777, static_cast<uid_t>(-1)},
      {"grandparent writable by the group", base_, 0775, static_cast<uid_t>(-1)},
      {"program of another user", program_, 0, other},
      {"folder of another user", base_ + "/bin", 0, other},
  };
  for (const Case& c : cases) {
    struct stat before {};
    ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
    if (c.owner != static_cast<uid_t>(-1) && me != 0) {
      continue;  // only root can give a file away
    }
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    }
    if (c.owner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(::chown(c.path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    EXPECT_FALSE(TrustedServiceProgram(program_, me)) << c.what;
    // A link from a trusted place to the program is judged by where it leads.
    const std::string link = base_ + "/link";
    if (c.path != base_) {
      std::filesystem::create_symlink(program_, link);
      EXPECT_FALSE(TrustedServiceProgram(link, me)) << c.what << " (through a link)";
      std::filesystem::remove(link);
    }
    ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
    ASSERT_EQ(::chown(c.path.c_str(), before.st_uid, static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(TrustedServiceProgram(program_, me)) << "restored after: " << c.what;
  }
  // A sticky folder writable by anyone (as /tmp) does not let others replace what it holds.
  ASSERT_EQ(::chmod(base_.c_str(), 01777), 0);
  EXPECT_TRUE(TrustedServiceProgram(program_, me));
  EXPECT_FALSE(TrustedServiceProgram(base_ + "/missing", me));
  EXPECT_FALSE(TrustedServiceProgram(base_ + "/bin", me)) << "a folder is no program";
}

}  // namespace
}  // namespace wyn::service::client
