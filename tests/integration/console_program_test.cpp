// The console program of console_program.cpp, unchanged framework client code, run against the
// service with its touches queued beforehand.
#include <gtest/gtest.h>

#include "service_harness.h"

namespace wyn::test {
namespace {

class ConsoleProgramTest : public ServiceTest {};

TEST_F(ConsoleProgramTest, RunsAgainstTheServiceWithScriptedTouches) {
  ASSERT_EQ(Touch(1, "operator-right-index"), S_OK);  // locate
  ASSERT_EQ(Touch(1, "operator-right-index"), S_OK);  // four enrollment samples,
  ASSERT_EQ(BadTouch(1, WINBIO_FP_TOO_SHORT), S_OK);  // one of them swiped too short
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Touch(1, "operator-right-index"), S_OK);
  }
  ASSERT_EQ(Touch(1, "operator-right-index"), S_OK);  // identify
  ASSERT_EQ(Touch(1, "operator-right-index"), S_OK);  // raw capture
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
