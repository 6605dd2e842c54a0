// The table test of RunCommand that both backends run, each with its own programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "wyn/platform.h"

namespace wyn::platform {

struct RunCase {
  const char* label;
  std::u16string commandLine;
  bool started;
  std::uint32_t exitCode;  // when started; else the system's error code (0: any)
};

inline void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.label;
}

class PlatformRunCommand : public ::testing::TestWithParam<RunCase> {};

TEST_P(PlatformRunCommand, ReportsStartAndExitCode) {
  const RunResult result = RunCommand(GetParam().commandLine);
  EXPECT_EQ(result.started, GetParam().started);
  if (GetParam().started) {
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.systemError, 0u);
  } else {
    EXPECT_NE(result.systemError, 0u);
    EXPECT_FALSE(result.systemErrorText.empty());
    if (GetParam().exitCode != 0) {
      EXPECT_EQ(result.systemError, GetParam().exitCode) << ToUtf8(result.systemErrorText);
    }
  }
}

}  // namespace wyn::platform
