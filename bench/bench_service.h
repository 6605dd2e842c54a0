// What the service benchmarks share: a private machine root, and the real service running on it
// with a channel for virtual touches.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "wbio_channel.h"

extern char** environ;

namespace wyn::bench {

// A new temporary machine root, made the current one (WYNBIO_ROOT).
inline std::string NewRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wbiobench-XXXXXX").string();
  const std::string root = ::mkdtemp(pattern.data());
  ::setenv("WYNBIO_ROOT", root.c_str(), 1);
  ::mkdir((root + "/run").c_str(), 0755);
  return root;
}

// `wbiosrvc run` on the current root, set up beforehand by the caller; ended and the root
// removed with the object.
class RunningService {
 public:
  explicit RunningService(std::string root) : root_(std::move(root)) {
    const std::string program = std::string(WBIO_BIN_DIR) + "/wbiosrvc";
    const std::string log = root_ + "/service.log";
    char run[] = "run";
    char* argv[] = {const_cast<char*>(program.c_str()), run, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0600);
    ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && !touches_.Connect(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RunningService() {
    touches_.Close();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  // A finger on virtual unit 1, held on the sensor until the next operation takes it; its answer
  // is read before the next touch, so none pile up unread.
  void Touch(const std::string& finger) {
    if (touchWaiting_) {
      service::Frame answer;
      touches_.Receive(answer);
    }
    service::TouchRequest touch;
    touch.unitId = 1;
    touch.fingerKey = finger;
    touch.wait = true;
    service::Writer w;
    service::Encode(w, touch);
    touchWaiting_ = touches_.Send(service::Op::kTouch, touches_.NextRequestId(), w.Data());
  }

 private:
  std::string root_;
  pid_t pid_ = 0;
  service::Channel touches_;
  bool touchWaiting_ = false;
};

}  // namespace wyn::bench
