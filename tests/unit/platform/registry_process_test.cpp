// The store shared between processes: concurrent writers, a writer killed mid-write, and a user
// without write permission.
#include <grp.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <functional>
#include <optional>
#include <string>

#include "temp_root.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace wyn::platform {
namespace {

using wyn::test::FolderEntries;
using wyn::test::TempRoot;

std::u16string Num(long long n) {
  return FromUtf8(std::to_string(n));
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped. An error
// ends it silently, and the reader then sees a shortened text.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Closed by the parent to let every child waiting on it go at the same moment.
class Gate {
 public:
  Gate() {
    if (::pipe(fds_) != 0) {
      // -1 marks an end that is not open, and Close passes over it.
      fds_[0] = fds_[1] = -1;
    }
  }
  ~Gate() {
    Close(fds_[0]);
    Close(fds_[1]);
  }
  void Wait() {  // in a child
    // No byte is ever sent: read returns 0 once all write ends are closed. The child holds an
    // inherited copy of that end and would wait for itself if it kept it. With two children,
    // neither goes on until both have reached this line and the parent has called Open.
    Close(fds_[1]);
    char c;
    while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void Open() { Close(fds_[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      // Open and the destructor both close the write end; the mark keeps the second call from
      // closing a descriptor number that has been given out again.
      fd = -1;
    }
  }
  int fds_[2];
};

// A forked child running `body`; what the body returns (empty when all went well) or raises
// comes back as its report.
class Child {
 public:
  // If the pipe fails, pid_ stays -1 and Finish reports it as a failed fork.
  explicit Child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string report;
      try {
        report = body();
      } catch (const std::exception& e) {
        report = std::string("exception: ") + e.what();
      }
      // The child leaves through _exit below, so it does not return into the test run it was
      // copied from, nor run the parent's exit handlers and destructors.
      WriteAll(fds[1], report);
      ::_exit(0);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Child() {
    // Reaps the child when a failed ASSERT leaves the test before Finish was called; after Finish,
    // pid_ is 0 and nothing is left to do.
    if (pid_ > 0) {
      Finish();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string Finish() {
    if (pid_ <= 0) {
      return "fork failed";
    }
    std::string report;
    char buffer[256];
    ssize_t n;
    // The pipe is read to its end before waitpid. In the other order, a report larger than the
    // pipe's buffer would block the child in write while the parent waited for it to exit.
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    // A crash or kill would otherwise look like an empty, successful report. The number is the raw
    // wait status, so on Linux exit code 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      report += " (child ended with status " + std::to_string(status) + ")";
    }
    return report;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Runs a one-column query and returns its rows joined by "|".
std::string Query(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string rows;
  // Reads the database file directly through SQLite, past the Registry class, and read-only so
  // that the check cannot create or change it.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open can still hand back a handle that has to be closed.
    sqlite3_close(db);
    return "(cannot open)";
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      rows += rows.empty() ? "" : "|";
      rows += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
  } else {
    rows = std::string("(bad query: ") + sqlite3_errmsg(db) + ")";
  }
  // The statement goes before the connection, which sqlite3_close refuses to close while
  // statements remain. After a failed prepare stmt is null, and finalizing null does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

class PlatformRegistryProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(root_.Path()));
    // The store has to exist before a Registry can open a key. A failed ASSERT in SetUp keeps the
    // test body from running.
    ASSERT_TRUE(CreateMachineStore());
  }

  TempRoot root_;
};

TEST_F(PlatformRegistryProcesses, ConcurrentWritersLoseNothing) {
  constexpr int kValues = 250;
  Gate gate;
  // Returns the body for one child. The Registry objects are made inside it, after the fork,
  // because an SQLite connection must not be carried into a child process.
  const auto writer = [&gate](int who) {
    return [&gate, who]() -> std::string {
      gate.Wait();
      // Both create the shared path at the same moment.
      Registry shared;
      Registry own;
      if (!shared.OpenKey(u"\\Shared\\Deep", true) || !own.OpenKey(u"\\Own" + Num(who), true)) {
        return "cannot open the keys";
      }
      for (int i = 0; i < kValues; ++i) {
        // Names such as p0_17 and p1_17 keep the writers from overwriting each other in the shared
        // key, so a missing value can only be a lost write.
        const std::u16string name = u"p" + Num(who) + u"_" + Num(i);
        shared.WriteInteger(name, i);
        own.WriteString(name, name);
      }
      return "";
    };
  };
  Child first(writer(0));
  Child second(writer(1));
  // Both children must exist by now, or the first would start alone.
  gate.Open();
  EXPECT_EQ(first.Finish(), "");
  EXPECT_EQ(second.Finish(), "");

  Registry reg(kKeyRead);
  ASSERT_TRUE(reg.OpenKey(u"\\", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::u16string>{u"Own0", u"Own1", u"Shared"}));
  ASSERT_TRUE(reg.OpenKey(u"\\Shared\\Deep", false));
  // Two writers with 250 values each: 500 in the shared key.
  EXPECT_EQ(reg.GetValueNames().size(), 2u * kValues);
  for (int who = 0; who < 2; ++who) {
    Registry own(kKeyRead);
    ASSERT_TRUE(own.OpenKey(u"\\Own" + Num(who), false));
    EXPECT_EQ(own.GetValueNames().size(), static_cast<std::size_t>(kValues));
    for (int i = 0; i < kValues; ++i) {
      const std::u16string name = u"p" + Num(who) + u"_" + Num(i);
      // ASSERT stops at the first wrong value instead of listing hundreds.
      ASSERT_EQ(reg.ReadInteger(name), i);
      ASSERT_EQ(own.ReadString(name), name);
    }
  }
}

// The bytes follow from the seed alone, so the checker can rebuild them from the number in a key's
// name. Seed 1 starts with 31, 38, 45. The size makes the write long enough for a kill to land
// inside it.
std::vector<std::uint8_t> Pattern(long long seed) {
  std::vector<std::uint8_t> bytes(64 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed * 31 + static_cast<long long>(i) * 7);
  }
  return bytes;
}

// A writer that never stops: each round creates a four-level path (one transaction), writes a
// large value and a number into its leaf (one transaction each) and deletes an older tree (one
// transaction). It tells the parent once it is well under way.
[[noreturn]] void EndlessWriter(long long first, int readyFd) {
  Registry reg;
  for (long long i = first;; ++i) {
    const std::u16string top = u"\\Crash\\K" + Num(i);
    // The exit codes 10, 11 and 12 tell which step failed; the parent prints the wait status, in
    // which 10 shows as 2560 on Linux.
    if (!reg.OpenKey(top + u"\\a\\b\\c", true)) {
      ::_exit(10);
    }
    try {
      const auto blob = Pattern(i);
      reg.WriteBinaryData(u"blob", blob.data(), blob.size());
      reg.WriteInteger(u"n", static_cast<std::int32_t>(i));
    } catch (...) {
      ::_exit(11);
    }
    // Starts at first + 3 because no older tree of this writer exists before that. After each full
    // round its last three trees remain, so the parent finds something to check.
    if (i >= first + 3 && !reg.DeleteKey(u"\\Crash\\K" + Num(i - 3))) {
      ::_exit(12);
    }
    // By now six trees have been written and three deleted, so the kill meets a writer doing all
    // its kinds of transaction.
    if (i == first + 5) {
      WriteAll(readyFd, "x");
    }
  }
}

TEST_F(PlatformRegistryProcesses, WriterKilledMidWriteLeavesConsistentStore) {
  const std::string file = root_.File("registry.db");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round numbers its keys from its own block, round 2 from K200000, so trees left by
    // killed writers do not collide with new ones. The numbers still fit the 32-bit value n.
    const long long first = round * 100000LL;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      EndlessWriter(first, ready[1]);
    }
    ::close(ready[1]);
    char c = 0;
    // Returns 1 when the writer is under way. If it exits early, its end of the pipe closes and
    // read gives 0, but only because the parent has closed its own write end above.
    const ssize_t got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    // Waits 3, 14, 25 and 36 ms in turn, so the kill falls at different points of the writer's
    // work.
    SleepMs(static_cast<std::uint32_t>(3 + round * 11));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(got, 1) << "the writer stopped early, status " << status;
    // Makes sure the kill ended the writer, not one of its own exit codes.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Query(file, "PRAGMA foreign_key_check"), "");

    Registry reg(kKeyRead);
    ASSERT_TRUE(reg.OpenKey(u"\\Crash", false));
    const auto tops = reg.GetKeyNames();
    EXPECT_FALSE(tops.empty());
    for (const auto& top : tops) {
      SCOPED_TRACE(ToUtf8(top));
      // Drops the leading K: K100007 gives 100007, the seed of its blob.
      const long long i = std::stoll(ToUtf8(top.substr(1)));
      // A path is created and deleted whole.
      ASSERT_TRUE(reg.OpenKey(u"\\Crash\\" + top + u"\\a\\b\\c", false));
      // A value is there with all its bytes or not at all.
      if (const auto blob = reg.ReadValue(u"blob")) {
        EXPECT_EQ(blob->type, kRegBinary);
        // Compared inside EXPECT_TRUE so that a failure does not print two 64 KiB arrays.
        EXPECT_TRUE(blob->data == Pattern(i));
      }
      if (reg.ValueExists(u"n")) {
        EXPECT_EQ(reg.ReadInteger(u"n"), i);
        EXPECT_TRUE(reg.ValueExists(u"blob"));  // written before it
      }
    }
  }
  // Nothing is left locked.
  Registry after;
  ASSERT_TRUE(after.OpenKey(u"\\After", true));
  after.WriteInteger(u"V", 1);
  EXPECT_EQ(after.ReadInteger(u"V"), 1);
}

// In a child that has become "nobody": every write open fails, reading works.
void CheckNobodyCanOnlyRead() {
  // Runs in a child because a process that has given up root cannot take it back, and the
  // remaining tests need it.
  Child nobody([]() -> std::string {
    constexpr uid_t kNobody = 65534;
    // The order matters: groups and group id go first, because after setuid the process may no
    // longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return "cannot become nobody";
    }
    std::string problems;
    // Failures are collected as text and sent through the pipe; an EXPECT that failed in the child
    // would not be counted by the parent.
    const auto expect = [&problems](bool ok, const char* what) {
      if (!ok) {
        problems += what;
        problems += "; ";
      }
    };
    Registry reg;
    // The object asks for full access by default, so even opening an existing key fails here,
    // before a write is tried.
    expect(!reg.OpenKey(u"\\Existing", false), "opened an existing key for writing");
    expect(!reg.OpenKey(u"\\New", true), "created a key");
    bool raised = false;
    try {
      reg.CreateKey(u"\\New");
    } catch (const ERegistryException&) {
      raised = true;
    }
    expect(raised, "CreateKey did not raise");
    expect(!reg.DeleteKey(u"\\Existing"), "deleted a key");

    Registry reader(kKeyRead);
    expect(reader.OpenKey(u"\\Existing", false), "cannot open for reading");
    expect(reader.ReadInteger(u"V") == 7, "read a wrong value");
    // The same object that was refused above can still open the key for reading alone.
    expect(reg.OpenKeyReadOnly(u"\\Existing"), "OpenKeyReadOnly failed");
    return problems;
  });
  EXPECT_EQ(nobody.Finish(), "");
}

TEST_F(PlatformRegistryProcesses, UnprivilegedUserCannotWriteButCanRead) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "becoming another user needs root";
  }
  // A writer that stays connected, as the service does, with its last change still in the WAL.
  std::optional<Registry> service;
  service.emplace();
  ASSERT_TRUE(service->OpenKey(u"\\Existing", true));
  service->WriteInteger(u"V", 7);
  // Lets another user enter and read the folder but not create files in it.
  ASSERT_EQ(::chmod(root_.Path().string().c_str(), 0755), 0);
  // Listed while the service is connected and compared in both passes, so closing the last
  // connection must not take files away. SQLite needs the WAL's side files, and a reader who may
  // not write to the folder cannot create them.
  const auto before = FolderEntries(root_.Path().string());

  for (const bool serviceConnected : {true, false}) {
    SCOPED_TRACE(serviceConnected ? "service connected" : "no one else connected");
    if (!serviceConnected) {
      service.reset();
    }
    CheckNobodyCanOnlyRead();
    Registry check;
    EXPECT_FALSE(check.KeyExists(u"\\New"));
    ASSERT_TRUE(check.OpenKey(u"\\Existing", false));
    EXPECT_EQ(check.ReadInteger(u"V"), 7);
    EXPECT_EQ(FolderEntries(root_.Path().string()), before);
  }
}

}  // namespace
}  // namespace wyn::platform
