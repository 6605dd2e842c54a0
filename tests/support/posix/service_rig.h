// The service as tests and benchmarks meet it: its programs run as children (never through a
// shell) with their output in a file, `wbiosrvc run` started on the current machine root and
// waited for until it answers, stopped by its pid, and touches put on its virtual sensors
// through the service's own touch request. Whoever includes it links wyntest_service (which
// names the folder of the service's programs, WBIO_BIN_DIR).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wbio_channel.h"
#include "wyn/platform.h"

extern char** environ;

namespace wyn::test {

using namespace std::chrono_literals;

inline std::string ServiceProgram(const char* name) {
  return std::string(WBIO_BIN_DIR) + "/" + name;
}

// This process's environment with `name` set to `value` (replacing what it had).
inline std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> environment;
  const std::string prefix = name + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind(prefix, 0) != 0) {
      environment.emplace_back(*e);
    }
  }
  environment.push_back(prefix + value);
  return environment;
}

// Starts `program` with `args`, its standard output and error appended to `log`, in
// `environment` (null: this process's). The child's pid; 0 when it could not be started.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::string& log, const std::vector<std::string>* environment = nullptr) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  std::vector<char*> envp;
  if (environment != nullptr) {
    variables = *environment;
    for (std::string& v : variables) {
      envp.push_back(v.data());
    }
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                    environment != nullptr ? envp.data() : environ) != 0) {
    pid = 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a child to end: its exit code, 128 + the signal that ended it, -1 for no child.
inline int WaitForExit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct ToolResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program of the service and waits for it.
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>* environment = nullptr) {
  char outputPath[] = "/tmp/wbiotool-XXXXXX";
  const int fd = ::mkstemp(outputPath);
  ToolResult result;
  if (fd < 0) {
    return result;
  }
  ::close(fd);
  result.exitCode = WaitForExit(Spawn(program, args, outputPath, environment));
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

// <root>/service.log, where the service started here writes.
inline std::string ServiceLogPath() {
  return platform::ToUtf8(platform::MachineRoot()) + "/service.log";
}

// Starts `wbiosrvc run` on the current root as a child, in `environment` (null: this
// process's); 0 when it does not answer within ten seconds (it is then ended).
inline pid_t StartService(const std::vector<std::string>* environment = nullptr) {
  const pid_t pid = Spawn(ServiceProgram("wbiosrvc"), {"run"}, ServiceLogPath(), environment);
  if (pid == 0 || !WaitForService(true)) {
    if (pid != 0) {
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

// One touch, answered once an operation took it (S_OK) or, when nothing waits for it, refused
// (WINBIO_E_NO_CAPTURE_DATA) after the moment the sensor holds it.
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

// A touch held on its sensor until an operation takes it, sent on `channel` (connected here)
// without waiting for the answer: the caller reads it once the operation is done.
inline bool SendHeldTouch(service::Channel& channel, service::TouchRequest touch) {
  if (!channel.Connected() && !channel.Connect()) {
    return false;
  }
  touch.wait = true;
  service::Writer w;
  service::Encode(w, touch);
  return channel.Send(service::Op::kTouch, channel.NextRequestId(), w.Data());
}

}  // namespace wyn::test
