// The service's command-line programs, as a shell user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "service_harness.h"

namespace wyn::test {
namespace {

// The calls build on each other, so their order matters: the root starts with no sensor and no
// service, the install gives it two units, the start brings the service up, and the touch checks
// need it running until the stop near the end.
TEST(ServiceToolsTest, StartStatusStopAndTheirExitCodes) {
  TempRootWithStore root;
  const std::string srvc = ServiceProgram("wbiosrvc");
  // With no service running, status ends with 3. The same command gives 0 further down, once the
  // service is up.
  EXPECT_EQ(RunTool(srvc, {"status"}).exitCode, 3);
  EXPECT_EQ(RunTool(srvc, {"install-sensor"}).exitCode, 2) << "no kind of sensor given";
  EXPECT_EQ(RunTool(srvc, {"install-sensor", "--virtual", "--count", "0"}).exitCode, 2);
  // Fatal on failure, because the "2 unit(s)" in the start message and the touches on unit 1 below
  // rest on these two sensors.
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
  // No operation waits: the touches are refused, not kept for a later one.
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--finger", "alice"}).exitCode, 5);
  // "too-fast" is a known kind of bad touch, so it gets as far as a good finger does and ends with
  // 5. "sideways" is not one, so the arguments themselves are refused with 2, like a touch that
  // names neither a finger nor a bad kind.
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--bad", "too-fast"}).exitCode, 5);
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--bad", "sideways"}).exitCode, 2);
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1"}).exitCode, 2);
  // Only units 1 and 2 exist here. A unit that is missing gives 1, which keeps it apart from the 5
  // of an existing unit that nothing waits on.
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "9", "--finger", "alice"}).exitCode, 1);
  const std::string pgm = (root.Path() / "bad.pgm").string();
  // P2 is the text form of PGM: 2 by 2 pixels, maximum 255, then four values. The stream is a
  // temporary, so the file is flushed and closed at the end of this statement, before the tool
  // opens it.
  std::ofstream(pgm) << "P2 2 2 255\n1 2 3 4\n";
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--finger", "a", "--image", pgm}).exitCode, 2);

  EXPECT_EQ(RunTool(srvc, {"stop"}).exitCode, 0);
  // Checked with no wait in between: the stop command may return only once the service no longer
  // answers.
  EXPECT_FALSE(ServiceAnswers());
  EXPECT_EQ(RunTool(srvc, {"stop"}).output.find("not running") != std::string::npos, true);
  // The same touch gave 5 while the service ran. With the service stopped it gives 3, the code
  // status uses for that state.
  EXPECT_EQ(RunTool(sensor, {"touch", "--unit", "1", "--finger", "alice"}).exitCode, 3);
}

// Starts racing each other: one starts the service, the others find it starting and report it
// running, and every one of them exits 0.
TEST(ServiceToolsTest, StartsAtOnceAllReportTheRunningService) {
  TempRootWithStore root;
  const std::string srvc = ServiceProgram("wbiosrvc");
  ASSERT_EQ(RunTool(srvc, {"install-sensor", "--virtual", "--count", "2"}).exitCode, 0);
  // A race may go well by luck, so it is run four times. Each round has to begin with no service
  // running, which is why the stop at its end is fatal on failure.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Sized before any thread starts and not resized afterwards: each thread writes its own
    // element through a reference, which a growing vector would leave dangling.
    std::vector<ToolResult> results(3);
    std::vector<std::thread> starts;
    for (ToolResult& result : results) {
      starts.emplace_back([&srvc, &result] { result = RunTool(srvc, {"start"}); });
    }
    // All three are joined before any result is read, so the checks below need no lock.
    for (std::thread& start : starts) {
      start.join();
    }
    int started = 0;
    for (const ToolResult& result : results) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
      // Only the start that brought the service up prints "started (pid", so the three results
      // must add up to 1, such as 0 + 1 + 0. A sum of 2 would mean two starts each claimed the
      // service.
      started += result.output.find("started (pid") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(started, 1) << results[0].output << results[1].output << results[2].output;
    ASSERT_EQ(RunTool(srvc, {"stop"}).exitCode, 0);
  }
}

// The installation registers the service demand-start, as Windows does: the next framework call
// starts a stopped service. A start type set otherwise is kept by a later installation.
TEST(ServiceToolsTest, AStoppedDemandStartServiceIsStartedByTheNextFrameworkCall) {
  TempRootWithStore root;
  WinBioDLLName() = platform::FromUtf8(WINBIO_MODULE);
  const std::string srvc = ServiceProgram("wbiosrvc");
  // The registry object lives only for one call, so it is closed again before the next tool or
  // framework call runs. A failed ASSERT_TRUE leaves just this lambda, not the whole test.
  const auto setStart = [](std::int32_t value) {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc", true));
    registry.WriteInteger(u"Start", value);
  };
  // Makes one framework call that needs the service and hands its result back, so that callers can
  // expect success or an unavailable service. The array is freed only after S_OK. The checks are
  // EXPECTs because ASSERT cannot be used in a function that returns a value.
  const auto enumerate = [] {
    WINBIO_STORAGE_SCHEMA* databases = nullptr;
    SIZE_T count = 0;
    const HRESULT result = WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &databases, &count);
    if (result == S_OK) {
      EXPECT_EQ(count, 1u) << "the system database";
      EXPECT_EQ(WinBioDLL()->Free(databases), S_OK);
    }
    return result;
  };
  ASSERT_EQ(RunTool(srvc, {"install-sensor", "--virtual"}).exitCode, 0);
  // No start command comes before this, so S_OK here and the answering service below can only come
  // from the call having started it.
  EXPECT_EQ(enumerate(), S_OK) << "installed demand-start: the call starts the service";
  EXPECT_TRUE(ServiceAnswers());
  ASSERT_EQ(RunTool(srvc, {"stop"}).exitCode, 0);

  setStart(4);  // disabled
  // Installs again over the changed start type. Had this put back the demand-start value, the next
  // call would start the service and return S_OK.
  ASSERT_EQ(RunTool(srvc, {"install-sensor", "--virtual", "--count", "2"}).exitCode, 0);
  EXPECT_EQ(enumerate(), RPC_S_SERVER_UNAVAILABLE_HR)
      << "a start type set by hand is kept: a stopped service stays stopped";
  EXPECT_FALSE(ServiceAnswers());
  // 3 is demand start. Only this value changes between the refused call and the next one, so the
  // success that follows shows it was the start type that held the service back.
  setStart(3);
  EXPECT_EQ(enumerate(), S_OK);
  EXPECT_TRUE(ServiceAnswers());
  EXPECT_EQ(RunTool(srvc, {"stop"}).exitCode, 0);
}

TEST(ServiceToolsTest, InstallingOnARootThatDoesNotExistAsksForCreate) {
  TempRootWithStore root;
  const std::string srvc = ServiceProgram("wbiosrvc");
  // Two levels are missing, so --create has to make the parent folder as well as the root itself.
  const std::string missing = (root.Path() / "no" / "such").string();
  const ToolResult refused = RunTool(srvc, {"--root", missing, "install-sensor", "--virtual"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("--create"), std::string::npos) << refused.output;
  // The refused installation must leave nothing behind. Otherwise the second run would find the
  // folder there and prove nothing about --create.
  EXPECT_FALSE(std::filesystem::exists(missing)) << "the folder was made without --create";
  const ToolResult created =
      RunTool(srvc, {"--root", missing, "install-sensor", "--virtual", "--create"});
  EXPECT_EQ(created.exitCode, 0) << created.output;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(missing) / "registry.db"));
}

// One key is carried through all the steps: the refused adds must leave its first value alone, the
// query and the export read what the adds stored, and the delete comes last.
TEST(ServiceToolsTest, RegistryToolAddsQueriesExportsAndDeletes) {
  TempRootWithStore root;
  const std::string reg = ServiceProgram("wbioreg");
  const std::string key = "HKLM\\Software\\Wynetic\\Test";
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "7"}).exitCode, 0);
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "8"}).exitCode, 1)
      << "overwrote without /f";
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "x"}).exitCode, 1);
  // No /t is given, and the value is stored as a string. Without the C++ escapes it is C:\a "b",
  // chosen because both the backslash and the quotes need escaping in an exported file.
  EXPECT_EQ(RunTool(reg, {"add", key, "/v", "Path", "/d", "C:\\a \"b\""}).exitCode, 0);
  const ToolResult query = RunTool(reg, {"query", key});
  // Still 0x7: neither the add of 8 without /f nor the add of "x" changed the value.
  EXPECT_NE(query.output.find("Count    REG_DWORD    0x7"), std::string::npos) << query.output;
  const std::string file = (root.Path() / "out.reg").string();
  ASSERT_EQ(RunTool(reg, {"export", key, file}).exitCode, 0);
  std::stringstream exported;
  exported << std::ifstream(file).rdbuf();
  // Without the C++ escapes the expected line is "Path"="C:\\a \"b\"": the backslash is doubled
  // and each inner quote gets a backslash before it.
  EXPECT_NE(exported.str().find("\"Path\"=\"C:\\\\a \\\"b\\\"\""), std::string::npos)
      << exported.str();
  EXPECT_EQ(RunTool(reg, {"query", "HKCU\\Software"}).exitCode, 1);
  EXPECT_EQ(RunTool(reg, {"delete", key, "/f"}).exitCode, 0);
  EXPECT_EQ(RunTool(reg, {"query", key}).exitCode, 1);
}

// wbio and wbiosensor on two virtual sensors, in the order a person would run them: which unit
// an operation waits on, how to pick one, touches nothing waits for, and the exit codes.
class ToolsOnTwoSensorsTest : public ServiceTest {
 protected:
  ToolsOnTwoSensorsTest() : ServiceTest(2) {}
};

// The rows share one service and run in the order listed, and some need the ones before them: the
// identifications compare against the fingers enrolled first, and the "mallory" row follows the
// refused touch. Had that touch of an enrolled finger been kept, the identification would have
// matched it; it must take mallory's touch and end with 5.
TEST_F(ToolsOnTwoSensorsTest, UnitChoiceStaleTouchesAndExitCodes) {
  const std::string wbio = ServiceProgram("wbio");
  const std::string sensor = ServiceProgram("wbiosensor");
  struct Touches {
    WINBIO_UNIT_ID unit;
    int count;
    const char* finger;
  };
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    Touches touches;  // put on the sensor for the command to take (count 0: none)
    int exitCode;
    // An empty text here checks nothing, since find("") returns 0 and never npos.
    const char* says;     // in the output
    const char* saysNot;  // nowhere in the output (may be empty)
  } cases[] = {
      {"an enrollment names the unit it waits on: the last one listed",
       wbio,
       {"enroll", "--finger", "right-index-finger"},
       {2, 4, "alice-right-index"},
       0,
       "touch sensor 2 (ROOT\\WBIOVIRTUAL\\0001)",
       ""},
      {"--unit picks another",
       wbio,
       {"--unit", "1", "enroll", "--finger", "left-thumb"},
       {1, 4, "alice-left-thumb"},
       0,
       "touch sensor 1 (ROOT\\WBIOVIRTUAL\\0000)",
       ""},
      {"an identification names every unit it waits on",
       wbio,
       {"identify"},
       {1, 1, "alice-right-index"},
       0,
       "touch any sensor of the system pool: sensor 1 (ROOT\\WBIOVIRTUAL\\0000), sensor 2 "
       "(ROOT\\WBIOVIRTUAL\\0001)",
       ""},
      {"a unit the service does not have",
       wbio,
       {"--unit", "9", "enroll", "--finger", "2"},
       {0, 0, ""},
       6,
       "no such unit",
       ""},
      {"unit 0 is refused readably",
       wbio,
       {"--unit", "0", "identify"},
       {0, 0, ""},
       2,
       "a unit id is 1, 2, ...",
       "4294967295"},
      {"an unknown finger lists the names",
       wbio,
       {"enroll", "--finger", "right-toe"},
       {0, 0, ""},
       2,
       "right-index-finger",
       ""},
      {"the help lists fprintd's names",
       wbio,
       {"enroll", "--help"},
       {0, 0, ""},
       0,
       "left-little-finger",
       ""},
      {"a touch nothing waits for is refused",
       sensor,
       {"touch", "--unit", "2", "--finger", "alice-right-index"},
       {0, 0, ""},
       5,
       "nothing waited for a touch on unit 2",
       ""},
      {"and feeds no later identification",
       wbio,
       {"identify"},
       {1, 1, "mallory"},
       5,
       "",
       "identified"},
      {"wbiosensor's unit 0 is refused readably",
       sensor,
       {"touch", "--unit", "0", "--finger", "x"},
       {0, 0, ""},
       2,
       "a unit id is 1, 2, ...",
       "4294967295"},
      {"wbiosensor's help documents the refusal",
       sensor,
       {"--help"},
       {0, 0, ""},
       0,
       "5 nothing waited for the touch",
       ""},
      {"the waiting unit, when none waits",
       sensor,
       {"touch", "--unit", "waiting", "--finger", "x"},
       {0, 0, ""},
       5,
       "no operation waits",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The touches are queued before the program starts. Each is sent with a wait, so it stays on
    // its sensor until the program's operation takes it; an enrollment takes four in a row.
    for (int i = 0; i < c.touches.count; ++i) {
      Fingers().Touch(c.touches.unit, c.touches.finger);
    }
    const ToolResult run = RunTool(c.program, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // The guard is needed because an empty text is found in any output, at position 0, and would
    // fail every row that has nothing to exclude.
    if (*c.saysNot != '\0') {
      EXPECT_EQ(run.output.find(c.saysNot), std::string::npos) << run.output;
    }
    // Lift() also clears the script, so a touch left over from one row cannot feed the next. If an
    // enrollment took three of its four touches, the fourth would be listed here.
    EXPECT_EQ(Fingers().Lift(), std::vector<std::string>{}) << "every touch was taken";
  }
}

// "--unit waiting" touches the unit an operation waits on: here a locate, started in the
// background; until it waits, the touch is refused at once (exit code 5) and sent again.
TEST_F(ToolsOnTwoSensorsTest, TheWaitingUnitIsTheOneAnOperationWaitsOn) {
  ToolResult located;
  std::thread locate([&] { located = RunTool(ServiceProgram("wbio"), {"locate"}); });
  ToolResult touched;
  // At most 1000 tries with 10 ms between them, so at least 10 seconds of pauses before giving up,
  // plus the time the tool itself takes.
  for (int i = 0; i < 1000; ++i) {
    touched =
        RunTool(ServiceProgram("wbiosensor"), {"touch", "--unit", "waiting", "--finger", "anyone"});
    // Only 5, nothing waiting yet, is worth another try. Success and every other failure end the
    // loop, and the check below shows which it was.
    if (touched.exitCode != 5) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The thread writes `located`, so it must have ended before the checks read it.
  locate.join();
  EXPECT_EQ(touched.exitCode, 0) << touched.output;
  EXPECT_EQ(located.exitCode, 0) << located.output;
  EXPECT_NE(located.output.find("unit 1 was touched"), std::string::npos) << located.output;
}

// A raw capture needs the root owner's rights: an unprivileged user is told so, with exit code 4.
TEST_F(ToolsOnTwoSensorsTest, ARawCaptureByAnUnprivilegedUserIsDenied) {
  const std::string wbio = ServiceProgram("wbio");
  const std::string output = (root_.Path() / "denied.bmp").string();
  // Only the exit code comes back from the lambda, so the tool's output is printed inside it to be
  // there when the check fails.
  const int code = AsNobody([&] {
    const ToolResult run = RunTool(wbio, {"capture", "--output", output});
    std::fprintf(stderr, "%s", run.output.c_str());
    return run.exitCode;
  });
  EXPECT_EQ(code, 4);
}

}  // namespace
}  // namespace wyn::test
