// Running a program and waiting for it on Windows: CreateProcessW, the exit code read back, and
// the caller's messages pumped while the program runs.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>

#include "run_command_cases.h"
#include "wyn/platform.h"

namespace wyn::platform {
namespace {

// This program's folder, where the child program is built too.
std::u16string OwnFolder() {
  const std::u16string self = ExecutablePath();
  return self.substr(0, self.rfind(u'\\'));
}

std::u16string Child() {
  return OwnFolder() + u"\\platform_child.exe";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, PlatformRunCommand,
    ::testing::Values(RunCase{"exit_code", u"\"" + Child() + u"\" 3", true, 3},
                      RunCase{"success", u"\"" + Child() + u"\" 0", true, 0},
                      RunCase{"all_32_bits", u"\"" + Child() + u"\" 4294967295", true, 0xFFFFFFFF},
                      // A bare name is looked for beside the calling program first.
                      RunCase{"found_beside_the_caller", u"platform_child 5", true, 5},
                      RunCase{"missing", u"\"" + OwnFolder() + u"\\wyn-missing.exe\"", false,
                              ERROR_FILE_NOT_FOUND},
                      RunCase{"empty", u"", false, 0}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(PlatformRunCommandPath, AQuotedPathWithBlanks) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / L"wyn child folder";
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::filesystem::path copy = folder / L"platform child.exe";
  const std::u16string child = Child();
  std::filesystem::copy_file(std::filesystem::path(std::wstring(child.begin(), child.end())), copy);

  const std::wstring native = copy.wstring();
  const RunResult result =
      RunCommand(u"\"" + std::u16string(native.begin(), native.end()) + u"\" 7");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 7u);
  std::filesystem::remove_all(folder);
}

// A message posted to this thread while the child runs is taken by the caller's pump before the
// wait ends, and the pump runs on time when no message comes.
TEST(PlatformRunCommandPump, TakesPostedMessagesAndRunsWithoutThem) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives this thread its message queue
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 7, 0));

  int pumped = 0;
  bool taken = false;
  const RunResult result = RunCommand(u"\"" + Child() + u"\" 0 300", [&] {
    ++pumped;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      taken = taken || (msg.message == WM_APP && msg.wParam == 7);
    }
  });
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(taken);
  // 300 ms with a wake-up at least every 50 ms: the message's pump and at least one more.
  EXPECT_GE(pumped, 2);
}

// The system's net.exe by its full path: a bare "net" is looked for in the program's folder and
// the current folder before the system folder.
TEST(PlatformServiceCommandLineWin32, RunsTheSystemFoldersNetByItsFullPath) {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::u16string system(folder, folder + length);
  for (const bool start : {true, false}) {
    const auto args = SplitCommandLine(ServiceCommandLine(start));
    EXPECT_EQ(args, (std::vector<std::u16string>{system + u"\\net.exe", start ? u"start" : u"stop",
                                                 u"WbioSrvc"}));
  }
}

TEST(PlatformSidWin32, TheCallingUserIsAnNtAuthorityAccount) {
  const std::vector<std::uint8_t> sid = CurrentUserSid();
  ASSERT_GE(sid.size(), 8u);
  EXPECT_EQ(sid.size(), 8u + 4u * sid[1]);
  const std::u16string text = SidToText(sid.data(), sid.size());
  EXPECT_EQ(text.rfind(u"S-1-5-", 0), 0u) << ToUtf8(text);
}

}  // namespace
}  // namespace wyn::platform
