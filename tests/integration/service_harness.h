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

#include "identity.h"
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

// Fingers put on the virtual sensors the way a person would, ahead of the operations that take
// them: each touch is sent with a wait, so it stays on its sensor until an operation takes it,
// and a unit's touches are taken in the order given (the next is sent once the previous one was
// taken). Lift() takes the remaining fingers off and names the touches nothing took.
class FingerScript {
 public:
  ~FingerScript() { Lift(); }

  void Touch(WINBIO_UNIT_ID unit, const std::string& finger) {
    service::TouchRequest touch;
    touch.unitId = unit;
    touch.fingerKey = finger;
    Put(std::move(touch));
  }
  void Bad(WINBIO_UNIT_ID unit, WINBIO_REJECT_DETAIL detail) {
    service::TouchRequest touch;
    touch.unitId = unit;
    touch.bad = true;
    touch.rejectDetail = detail;
    Put(std::move(touch));
  }
  void Put(service::TouchRequest touch) {
    touch.wait = true;
    std::lock_guard lock(mutex_);
    std::unique_ptr<Lane>& lane = lanes_[touch.unitId];
    if (!lane) {
      lane = std::make_unique<Lane>();
    }
    const std::size_t index = touches_.size();
    touches_.push_back({"unit " + std::to_string(touch.unitId) + " " +
                            (touch.bad ? "bad touch " + std::to_string(touch.rejectDetail)
                                       : "finger '" + touch.fingerKey + "'"),
                        kNotSent});
    lane->queue.push_back({std::move(touch), index});
    if (!lane->thread.joinable()) {
      lane->thread = std::thread(&FingerScript::Run, this, lane.get());
    }
    changed_.notify_all();
  }

  // Waits until every touch given so far was taken (or ended otherwise); false at `timeout`.
  bool WaitAllAnswered(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const Touched& t : touches_) {
        if (t.result == kNotSent || t.result == kWaiting) {
          return false;
        }
      }
      return true;
    });
  }

  // Takes the fingers still waiting off their sensors; the touches no operation took.
  std::vector<std::string> Lift() {
    std::map<WINBIO_UNIT_ID, std::unique_ptr<Lane>> lanes;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& [unit, lane] : lanes_) {
        if (lane->fd >= 0) {
          ::shutdown(lane->fd, SHUT_RDWR);
        }
      }
      lanes.swap(lanes_);
      changed_.notify_all();
    }
    for (auto& [unit, lane] : lanes) {
      if (lane->thread.joinable()) {
        lane->thread.join();
      }
    }
    std::lock_guard lock(mutex_);
    std::vector<std::string> untaken;
    for (const Touched& t : touches_) {
      if (t.result != S_OK) {
        untaken.push_back(t.what + (t.result == kNotSent ? " (never sent)" : ""));
      }
    }
    touches_.clear();
    stopping_ = false;
    return untaken;
  }

 private:
  static constexpr HRESULT kNotSent = 1;
  static constexpr HRESULT kWaiting = 2;
  struct Queued {
    service::TouchRequest touch;
    std::size_t index;
  };
  struct Lane {
    std::deque<Queued> queue;
    std::thread thread;
    int fd = -1;
  };
  struct Touched {
    std::string what;
    HRESULT result;
  };

  void Run(Lane* lane) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !lane->queue.empty(); });
      if (stopping_) {
        return;
      }
      Queued next = std::move(lane->queue.front());
      lane->queue.pop_front();
      service::Channel channel;
      if (!channel.Connect()) {
        touches_[next.index].result = RPC_S_SERVER_UNAVAILABLE_HR;
        changed_.notify_all();
        continue;
      }
      lane->fd = channel.Descriptor();
      touches_[next.index].result = kWaiting;
      lock.unlock();
      service::Writer w;
      service::Encode(w, next.touch);
      std::vector<std::uint8_t> reply;
      const HRESULT result = channel.Call(service::Op::kTouch, w.Data(), reply)
                                 ? service::ReplyResult(reply)
                                 : RPC_S_SERVER_UNAVAILABLE_HR;
      lock.lock();
      lane->fd = -1;
      touches_[next.index].result = result;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<WINBIO_UNIT_ID, std::unique_ptr<Lane>> lanes_;
  std::vector<Touched> touches_;
  bool stopping_ = false;
};

// The process's finger script; ServiceTest lifts it after each test.
inline FingerScript& Fingers() {
  static FingerScript script;
  return script;
}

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
