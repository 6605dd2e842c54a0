// What the service's integration tests share on top of the service rig (tests/support): a
// temporary machine root with virtual sensors and the service running on it for each test, the
// finger script, and the library's binding pointed at the client module.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "finger_script.h"
#include "identity.h"
#include "service_rig.h"
#include "temp_root.h"
#include "wbio_channel.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

namespace wyn::test {

using namespace std::chrono_literals;

// S-1-22-1-<uid> as the library prints it.
inline std::string UserSidText(unsigned uid) {
  return "S-1-22-1-" + std::to_string(uid);
}

// The identity's text; "type N" for a type without one.
inline std::string IdentityText(const WINBIO_IDENTITY& identity) {
  if (identity.Type != WINBIO_ID_TYPE_GUID && identity.Type != WINBIO_ID_TYPE_SID) {
    return "type " + std::to_string(identity.Type);
  }
  return platform::ToUtf8(wyn::IdentityText(identity));
}

// Runs `body` in a child process as the unprivileged user `nobody`; the child's exit code.
template <class Body>
int AsNobody(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(99);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sets the service's start type in the machine registry. The installation registers it
// demand-start (3): a framework call that finds it stopped starts it. Tests that look at a
// stopped service set 4 (disabled), with which a stopped service stays stopped.
inline void SetServiceStartType(std::int32_t start) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc", true));
  registry.WriteInteger(u"Start", start);
}

// A machine root with `units` virtual sensors, the library bound to the client module, and a
// service running on the root for the test's duration.
class ServiceTest : public testing::Test {
 protected:
  explicit ServiceTest(int units = 1) : units_(units) {}

  void SetUp() override {
    WinBioDLLName() = platform::FromUtf8(WINBIO_MODULE);
    // Everyone may reach the socket; the service itself decides what each peer may do.
    ::chmod(root_.Path().c_str(), 0755);
    const ToolResult install =
        RunTool(ServiceProgram("wbiosrvc"),
                {"install-sensor", "--virtual", "--count", std::to_string(units_)});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    service_ = StartService();
    ASSERT_NE(service_, 0) << "the service did not start";
  }

  void TearDown() override {
    // A touch left on a sensor is one the test meant an operation to take.
    for (const std::string& touch : Fingers().Lift()) {
      ADD_FAILURE() << "no operation took the " << touch;
    }
    StopService(service_);
  }

  TempRootWithStore root_;
  int units_;
  pid_t service_ = 0;
};

}  // namespace wyn::test
