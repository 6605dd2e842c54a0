// The console program of console_program.cpp, unchanged framework client code, run against the
// service with its touches put on the sensor beforehand.
#include <gtest/gtest.h>

#include "service_harness.h"

namespace wyn::test {
namespace {

class ConsoleProgramTest : public ServiceTest {};

TEST_F(ConsoleProgramTest, RunsAgainstTheServiceWithScriptedTouches) {
  Fingers().Touch(1, "operator-right-index");  // locate
  Fingers().Touch(1, "operator-right-index");  // four enrollment samples,
  Fingers().Bad(1, WINBIO_FP_TOO_SHORT);       // one of them swiped too short
  for (int i = 0; i < 3; ++i) {
    Fingers().Touch(1, "operator-right-index");
  }
  Fingers().Touch(1, "operator-right-index");  // identify
  Fingers().Touch(1, "operator-right-index");  // raw capture
  const ToolResult run = RunTool(CONSOLE_PROGRAM, {});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const std::string& expected : std::vector<std::string>{
           "Sensor located: unit 1", "Error: Bad capture; reason: 9", "Template committed (new)",
           "Identified: " + UserSidText(::getuid()) + " finger 2",
           "Enrollments of this identity: 2", "Databases: 1", "image 192 x 256",
           "Done: hr = 0x0"}) {
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
  }
}

}  // namespace
}  // namespace wyn::test
