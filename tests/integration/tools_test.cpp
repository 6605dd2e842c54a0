// The service's command-line programs, as a shell user runs them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service_harness.h"

namespace wyn::test {
namespace {

TEST(ServiceToolsTest, StartStatusStopAndTheirExitCodes) {
  TempRootWithStore root;
  const std::string srvc = ServiceProgram("wbiosrvc");
  EXPECT_EQ(RunTool(srvc, {"status"}).exitCode, 3);
  EXPECT_EQ(RunTool(srvc, {"install-sensor"}).exitCode, 2) << "no kind of sensor given";
  EXPECT_EQ(RunTool(srvc, {"install-sensor", "--virtual", "--count", "0"}).exitCode, 2);
  ASSERT_EQ(RunTool(srvc, {"install-sensor", "--virtual", "--count", "2"}).exitCode, 0);
  const ToolResult started = RunTool(srvc, {"start"});
  ASSERT_EQ(started.exitCode, 0) << started.output;
  EXPECT_NE(started.output.find("2 unit(s)"), std::string::npos) << started.output;
  EXPECT_EQ(RunTool(srvc, {"start"}).output.find("already running") != std::string::npos, true);
  // A second service on the same root refuses to run.
  const ToolResult second = RunTool(srvc, {"run"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
  EXPECT_EQ(RunTool(srvc, {"status"}).exitCode, 0);

  const std::string sensor = ServiceProgram("wbiosensor");
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--finger", "alice"}).exitCode, 0);
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--bad", "too-fast"}).exitCode, 0);
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--bad", "sideways"}).exitCode, 2);
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1"}).exitCode, 2);
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "9", "--finger", "alice"}).exitCode, 1);
  const std::string pgm = (root.Path() / "bad.pgm").string();
  std::ofstream(pgm) << "P2 2 2 255\n1 2 3 4\n";
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--finger", "a", "--image", pgm}).exitCode, 2);

  EXPECT_EQ(RunTool(srvc, {"stop"}).exitCode, 0);
  EXPECT_FALSE(ServiceAnswers());
  EXPECT_EQ(RunTool(srvc, {"stop"}).output.find("not running") != std::string::npos, true);
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--finger", "alice"}).exitCode, 3);
}

TEST(ServiceToolsTest, AStoppedDemandStartServiceIsStartedByTheNextFrameworkCall) {
  TempRootWithStore root;
  WinBioDLLName() = platform::FromUtf8(WINBIO_MODULE);
  const std::string srvc = ServiceProgram("wbiosrvc");
  ASSERT_EQ(RunTool(srvc, {"install-sensor", "--virtual"}).exitCode, 0);
  ClearDemandStart();  // the shell marks it; an administrator may take the mark off
  WINBIO_STORAGE_SCHEMA* databases = nullptr;
  SIZE_T count = 0;
  EXPECT_EQ(WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &databases, &count),
            RPC_S_SERVER_UNAVAILABLE_HR)
      << "not marked demand-start: a stopped service stays stopped";
  EXPECT_FALSE(ServiceAnswers());
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc", true));
    registry.WriteInteger(u"Start", 3);
  }
  ASSERT_EQ(WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &databases, &count), S_OK);
  EXPECT_EQ(count, 1u) << "the system database";
  EXPECT_EQ(WinBioDLL()->Free(databases), S_OK);
  EXPECT_TRUE(ServiceAnswers());
  EXPECT_EQ(RunTool(srvc, {"stop"}).exitCode, 0);
}

TEST(ServiceToolsTest, RegistryToolAddsQueriesExportsAndDeletes) {
  TempRootWithStore root;
  const std::string reg = ServiceProgram("wbioreg");
  const std::string key = "HKLM\\Software\\Wynetic\\Test";
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "7"}).exitCode, 0);
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "8"}).exitCode, 1)
      << "overwrote without /f";
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "x"}).exitCode, 1);
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Path", "/d", "C:\\a \"b\""}).exitCode, 0);
  const ToolResult query = RunTool(reg, {"query", key});
  EXPECT_NE(query.output.find("Count    REG_DWORD    0x7"), std::string::npos) << query.output;
  const std::string file = (root.Path() / "out.reg").string();
  ASSERT_EQ(RunTool(reg, {"export", key, file}).exitCode, 0);
  std::stringstream exported;
  exported << std::ifstream(file).rdbuf();
  EXPECT_NE(exported.str().find("\"Path\"=\"C:\\\\a \\\"b\\\"\""), std::string::npos)
      << exported.str();
  EXPECT_EQ(RunTool(reg, {"query", "HKCU\\Software"}).exitCode, 1);
  EXPECT_EQ(RunTool(reg, {"delete", key, "/f"}).exitCode, 0);
  EXPECT_EQ(RunTool(reg, {"query", key}).exitCode, 1);
}

}  // namespace
}  // namespace wyn::test
