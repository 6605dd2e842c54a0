/*
 * Starts real child programs through RunCommand and checks the start flag, the exit code, the pump
 * and the arguments that arrive, then checks which program ServiceCommandLine names. Two of the
 * service tests depend on where the executable stands: they copy this test program to another
 * folder and run the copy with a filter for one test, so the verdict comes back as the child's
 * exit code. Renaming a filtered test means changing the filter string too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "run_command_cases.h"
#include "temp_root.h"
#include "wyn/platform.h"

namespace wyn::platform {
namespace {

using wyn::test::TempRoot;

// A child ended by a signal reports 128 plus the signal number, as a shell does: KILL is 9, so
// 137. At the end of its input, read returns 1, which exit $? passes on.
INSTANTIATE_TEST_SUITE_P(
    Programs, PlatformRunCommand,
    ::testing::Values(RunCase{"exit_code", uR"(/bin/sh -c "exit 3")", true, 3},
                      RunCase{"looked_up_in_path", uR"(sh -c "exit 0")", true, 0},
                      RunCase{"killed", uR"(/bin/sh -c "kill -KILL $$")", true, 128 + 9},
                      // stdin is /dev/null, so this read ends at once
                      RunCase{"stdin_empty", uR"(/bin/sh -c "read line; exit $?")", true, 1},
                      RunCase{"missing_path", uR"(/nonexistent/wyn-program)", false, ENOENT},
                      RunCase{"missing_in_path", uR"(wyn-no-such-program-here)", false, ENOENT},
                      RunCase{"not_executable", uR"(/etc/hostname)", false, 0},
                      RunCase{"empty", u"", false, ENOENT}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(PlatformRunCommandPump, PumpsWhileTheChildRuns) {
  int pumped = 0;
  const RunResult result = RunCommand(uR"(/bin/sh -c "sleep 0.2")", [&pumped] { ++pumped; });
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0u);
  // One call is all that is asked for, since the number of calls depends on timing.
  EXPECT_GE(pumped, 1);
}

TEST(PlatformRunCommandArgs, ArgumentsArriveIntact) {
  TempRoot root;
  ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
  const std::string out = root.File("argv");
  // Each piece tests one rule: quotes keep a blank inside an argument, \" is a literal quote, ""
  // is an empty argument, and a tab separates like a blank. $HOME stays as written because no
  // shell takes part, and backslashes that stand before no quote are kept.
  const std::u16string line =
      FromUtf8(std::string("\"") + WYN_TEST_ARGV_DUMP + "\" \"" + out + "\"" +
               R"( "a b"  c\"d "" tab	x "$HOME" \\srv\share\ caf)" + "\xC3\xA9");
  const RunResult result = RunCommand(line);
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exitCode, 0u);

  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each argument ends with a NUL, so the empty one shows as two NULs in a row. They are added as
  // single characters because a literal taken as a C string would end at its first NUL.
  const std::string expected = std::string("a b") + '\0' + "c\"d" + '\0' + '\0' + "tab" + '\0' +
                               "x" + '\0' + "$HOME" + '\0' + R"(\\srv\share\)" + '\0' +
                               "caf\xC3\xA9" + '\0';
  EXPECT_EQ(bytes, expected);
}

TEST(PlatformServiceCommandLine, NamesTheServiceBesideTheExecutable) {
  const std::u16string exe = ExecutablePath();
  const std::u16string folder = exe.substr(0, exe.rfind(u'/'));
  for (const bool start : {true, false}) {
    // Splitting takes the quotes off again, so the same comparison holds for a folder with a
    // blank, which the next test relies on.
    const auto args = SplitCommandLine(ServiceCommandLine(start));
    EXPECT_EQ(args,
              (std::vector<std::u16string>{folder + u"/wbiosrvc", start ? u"start" : u"stop"}));
  }
}

// Run from a folder with a blank, the same check needs the program's path quoted.
TEST(PlatformServiceCommandLine, QuotesAFolderWithBlanks) {
  const std::string self = ToUtf8(ExecutablePath());
  if (self.find(' ') != std::string::npos) {
    GTEST_SKIP() << "this program's own folder has a blank: the test above covers it";
  }
  TempRoot root;
  ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
  const std::string folder = root.File("with blank");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string copy = folder + "/platform_posix_test";
  // Only the program is copied: with no service beside it or in a neighbouring bin folder, the
  // command still names the place beside the executable.
  std::filesystem::copy_file(self, copy);
  const RunResult result =
      RunCommand(u"\"" + FromUtf8(copy) +
                 u"\" --gtest_brief=1 "
                 u"--gtest_filter=PlatformServiceCommandLine.NamesTheServiceBesideTheExecutable");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0u);
}

// Run by the next test from a copy of this program: the service it names, when the copy's
// folder has none, is the one in the install's bin folder beside the copy's lib folder.
TEST(PlatformServiceCommandLine, NamesTheInstalledServiceWhenNoneIsBeside) {
  // The variable is how the parent test hands over the path to expect; in an ordinary run it is
  // not set and the test skips.
  const char* expected = std::getenv("WYN_TEST_EXPECTED_SERVICE");
  if (expected == nullptr) {
    GTEST_SKIP() << "run by InstalledServiceFromAProgramOutsideTheInstall";
  }
  EXPECT_EQ(SplitCommandLine(ServiceCommandLine(true)),
            (std::vector<std::u16string>{FromUtf8(expected), u"start"}));
}

TEST(PlatformServiceCommandLine, InstalledServiceFromAProgramOutsideTheInstall) {
  TempRoot root;
  ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
  // <root>/lib/<program> and <root>/bin/wbiosrvc: the program stands where a library would.
  const std::string lib = root.File("lib");
  const std::string bin = root.File("bin");
  ASSERT_TRUE(std::filesystem::create_directory(lib));
  ASSERT_TRUE(std::filesystem::create_directory(bin));
  const std::string copy = lib + "/platform_posix_test";
  std::filesystem::copy_file(ToUtf8(ExecutablePath()), copy);
  const std::string service = bin + "/wbiosrvc";
  // The file only has to exist under the service's name. The command line is built and compared
  // here, not run.
  std::filesystem::copy_file(WYN_TEST_ARGV_DUMP, service);
  ::setenv("WYN_TEST_EXPECTED_SERVICE", service.c_str(), 1);
  // The variable must be set before this call, and it is removed right after so that later tests
  // in this process do not see it.
  const RunResult result = RunCommand(
      u"\"" + FromUtf8(copy) +
      u"\" --gtest_brief=1 "
      u"--gtest_filter=PlatformServiceCommandLine.NamesTheInstalledServiceWhenNoneIsBeside");
  ::unsetenv("WYN_TEST_EXPECTED_SERVICE");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0u);
}

}  // namespace
}  // namespace wyn::platform
