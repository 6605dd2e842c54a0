// What the service's integration tests share: a temporary machine root with virtual sensors, a
// service started on it (stopped by its pid afterwards), the service's tools, touches, and the
// library's binding pointed at the client module.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_root.h"
#include "wbio_channel.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

extern char** environ;

namespace wyn::test {

using namespace std::chrono_literals;

inline std::string ServiceProgram(const char* name) {
  return std::string(WBIO_BIN_DIR) + "/" + name;
}

struct ToolResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program of the service (no shell) and waits for it.
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args) {
  char outputPath[] = "/tmp/wbiotool-XXXXXX";
  const int fd = ::mkstemp(outputPath);
  ToolResult result;
  if (fd < 0) {
    return result;
  }
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  std::ifstream in(outputPath);
  std::stringstream text;
  text << in.rdbuf();
  result.output = text.str();
  ::unlink(outputPath);
  return result;
}

inline bool ServiceAnswers() {
  service::Channel channel;
  std::vector<std::uint8_t> reply;
  return channel.Connect() && channel.Call(service::Op::kPing, {}, reply);
}

// Waits until the service answers (or, with `answering` false, stops answering).
inline bool WaitForService(bool answering, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ServiceAnswers() == answering) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Starts `wbiosrvc run` on the current root as a child of the test; 0 when it does not answer.
inline pid_t StartService() {
  const std::string program = ServiceProgram("wbiosrvc");
  const std::string log = platform::ToUtf8(platform::MachineRoot()) + "/service.log";
  char run[] = "run";
  char* argv[] = {const_cast<char*>(program.c_str()), run, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0 || !WaitForService(true)) {
    if (rc == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return 0;
  }
  return pid;
}

// Stops a service by its pid and waits until it has ended (reaping it when it is our child).
inline void StopService(pid_t pid, int signal = SIGTERM) {
  if (pid <= 0) {
    return;
  }
  ::kill(pid, signal);
  if (::waitpid(pid, nullptr, 0) == pid) {
    return;
  }
  for (int i = 0; i < 1000 && ::kill(pid, 0) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
}

inline HRESULT SendTouch(const service::TouchRequest& touch) {
  service::Channel channel;
  if (!channel.Connect()) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  service::Writer w;
  service::Encode(w, touch);
  std::vector<std::uint8_t> reply;
  if (!channel.Call(service::Op::kTouch, w.Data(), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  return service::ReplyResult(reply);
}

inline HRESULT Touch(WINBIO_UNIT_ID unit, const std::string& finger) {
  service::TouchRequest touch;
  touch.unitId = unit;
  touch.fingerKey = finger;
  return SendTouch(touch);
}

inline HRESULT BadTouch(WINBIO_UNIT_ID unit, WINBIO_REJECT_DETAIL detail) {
  service::TouchRequest touch;
  touch.unitId = unit;
  touch.bad = true;
  touch.rejectDetail = detail;
  return SendTouch(touch);
}

// S-1-22-1-<uid> as the library prints it.
inline std::string UserSidText(unsigned uid) {
  return "S-1-22-1-" + std::to_string(uid);
}

inline std::string IdentityText(const WINBIO_IDENTITY& identity) {
  switch (identity.Type) {
    case WINBIO_ID_TYPE_GUID:
      return platform::ToUtf8(GUIDToText(identity.Value.TemplateGuid));
    case WINBIO_ID_TYPE_SID:
      return platform::ToUtf8(AccountSidToText(identity.Value.AccountSid));
    default:
      return "type " + std::to_string(identity.Type);
  }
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

// Takes the demand-start mark that `wbiosrvc install-sensor` sets off the root: for tests that
// need a stopped service to stay stopped.
inline void ClearDemandStart() {
  platform::Registry registry(platform::kKeyRead | platform::kKeyWrite);
  if (registry.OpenKey(u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc", false)) {
    registry.DeleteValue(u"Start");
  }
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

  void TearDown() override { StopService(service_); }

  TempRootWithStore root_;
  int units_;
  pid_t service_ = 0;
};

}  // namespace wyn::test
