// Running programs: the command line is split by Windows rules and the program started directly
// (posix_spawn, never a shell), with stdin on /dev/null, default signal dispositions and an
// empty signal mask, then waited for while the caller's messages keep being pumped.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "wyn/platform.h"

extern char** environ;

#ifndef WYN_BINDIR_FROM_LIBDIR
#define WYN_BINDIR_FROM_LIBDIR "../bin"
#endif
#ifndef WYN_INSTALL_FULL_BINDIR
#define WYN_INSTALL_FULL_BINDIR "/usr/bin"
#endif

namespace wyn::platform {

namespace {

constexpr int kPumpIntervalMs = 50;
constexpr int kSleepWithoutPidfdMs = 10;
constexpr std::uint32_t kSignalExitBase = 128;

// A descriptor that becomes readable when the child ends, or -1 where the kernel has none.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void WaitForChange(int pidfd) {
  if (pidfd >= 0) {
    pollfd pfd{pidfd, POLLIN, 0};
    ::poll(&pfd, 1, kPumpIntervalMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSleepWithoutPidfdMs));
  }
}

std::uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) {
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return kSignalExitBase + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return 1;
}

// Owns the spawn attributes so every exit path releases them.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = ::posix_spawnattr_init(&attr_) == 0 && ok_;
    if (!ok_) {
      return;
    }
    ok_ =
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors beyond the standard three are not the child's business (Windows processes do
    // not inherit handles unless asked).
    ok_ = ok_ && ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
#endif
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok_ = ok_ && ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const {
    return ok_;
  }
  const posix_spawn_file_actions_t* actions() const {
    return &actions_;
  }
  const posix_spawnattr_t* attr() const {
    return &attr_;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

}  // namespace

bool FrameworkIsOwnService() noexcept {
  return true;
}

std::u16string ServiceCommandLine(bool start) {
  std::u16string exe = ExecutablePath();
  const std::size_t slash = exe.rfind(u'/');
  std::u16string program =
      (slash == std::u16string::npos ? std::u16string(u".") : exe.substr(0, slash)) + u"/wbiosrvc";
  // A program of its own (not installed with the service) uses the installed service: the bin
  // folder of the install the library belongs to (seen from the library's folder), else the one
  // this code was built for.
  if (::access(ToUtf8(program).c_str(), X_OK) != 0) {
    std::vector<std::string> candidates;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ServiceCommandLine), &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/') {
      std::string library = info.dli_fname;
      library.erase(library.rfind('/'));
      candidates.push_back(library + "/" WYN_BINDIR_FROM_LIBDIR "/wbiosrvc");
    }
    candidates.push_back(WYN_INSTALL_FULL_BINDIR "/wbiosrvc");
    for (const std::string& installed : candidates) {
      if (::access(installed.c_str(), X_OK) == 0) {
        program = FromUtf8(std::filesystem::path(installed).lexically_normal().string());
        break;
      }
    }
  }
  if (program.find_first_of(u" \t") != std::u16string::npos) {
    program = u'"' + program + u'"';
  }
  return program + (start ? u" start" : u" stop");
}

RunResult RunCommand(std::u16string_view commandLine, const std::function<void()>& pumpMessages) {
  RunResult result;
  const auto failed = [&result](int error) {
    result.systemError = static_cast<std::uint32_t>(error);
    result.systemErrorText = FromUtf8(std::strerror(error));
    return result;
  };
  const std::vector<std::u16string> args16 = SplitCommandLine(commandLine);
  if (args16.empty() || args16.front().empty()) {
    return failed(ENOENT);
  }
  std::vector<std::string> args;
  args.reserve(args16.size());
  for (const auto& arg : args16) {
    args.push_back(ToUtf8(arg));
    if (args.back().find('\0') != std::string::npos) {
      return failed(EINVAL);  // cannot be passed to a program
    }
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.ok()) {
    return failed(ENOMEM);
  }
  pid_t pid = 0;
  const char* program = argv.front();
  const int rc =
      args.front().find('/') != std::string::npos
          ? ::posix_spawn(&pid, program, setup.actions(), setup.attr(), argv.data(), environ)
          : ::posix_spawnp(&pid, program, setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) {
    return failed(rc);
  }
  result.started = true;

  const int pidfd = OpenPidfd(pid);
  int status = 0;
  try {
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        result.exitCode = ExitCodeOf(status);
        break;
      }
      if (done < 0 && errno != EINTR) {
        result.exitCode = 1;  // reaped elsewhere (SIGCHLD ignored): the status is lost
        break;
      }
      if (pumpMessages) {
        pumpMessages();
      }
      WaitForChange(pidfd);
    }
  } catch (...) {
    // The caller's pump gave up waiting; the child still gets reaped when it ends.
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    if (pidfd >= 0) {
      ::close(pidfd);
    }
    throw;
  }
  if (pidfd >= 0) {
    ::close(pidfd);
  }
  return result;
}

void SleepMs(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace wyn::platform
