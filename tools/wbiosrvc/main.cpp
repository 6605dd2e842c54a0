// wbiosrvc: the biometric service's program.
//   wbiosrvc run [--log FILE]         run the service in the foreground (logging to FILE,
//                                     rotated by size, instead of standard error); under a
//                                     service manager it serves the socket passed to it
//                                     (LISTEN_FDS) and logs to the journal with priorities
//   wbiosrvc start                    start it in the background and wait until it answers
//   wbiosrvc stop                     stop it and wait until it has ended
//   wbiosrvc status                   say whether it runs
//   wbiosrvc install-sensor --virtual [--count N] [--create]
//   wbiosrvc install-sensor --libfprint [--device ID] [--create]
//                                     (--create: make the machine root when it does not exist)
// Every command takes --root DIR (default: WYNBIO_ROOT, else /var/lib/wynbiometrics).
// The log: WBIOSRVC_DEBUG=1 adds the per-session lines; WBIOSRVC_LOG_MAX_BYTES (default 8 MiB)
// is the size at which a log file is renamed to <file>.1 and started again. Limits on what
// peers may hold: see service_limits.h.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "daemon.h"
#include "help_all.h"
#include "run_folder.h"
#include "service_config.h"
#include "service_log.h"
#include "socket_activation.h"
#include "unit_backends.h"
#include "wbio_channel.h"
#include "wyn/platform.h"

// Controls the biometric service from the command line and is also the program that serves. run
// configures the log and hands over to Daemon; start spawns this same executable with run and
// polls until it answers; stop signals the process and waits for it to end. Two tests tell whether
// a service is there: Ping asks over the channel, while RunningPid looks at the lock on the pid
// file, which is held before the service can answer. install-sensor writes to the registry without
// needing a running service. All commands find their files through the machine root, so main
// settles WYNBIO_ROOT before it calls one.
extern char** environ;

namespace {

using namespace wyn::service;
using namespace std::chrono_literals;

// Exit codes.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotRunning = 3;  // status: the service is not running (as LSB init scripts say)
constexpr int kDenied = 4;

// Keep both limits in whole seconds: the timeout messages print count() followed by "s", so
// 10000ms would be reported as 10000 s.
constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 10s;

// Asks the service for its pid and its unit and database counts. nullopt means that it could not
// be reached, that the call failed or that the reply did not decode, so it does not prove that no
// process holds the root; RunningPid answers that.
std::optional<PingReply> Ping() {
  Channel channel;
  if (!channel.Connect()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> reply;
  if (!channel.Call(Op::kPing, {}, reply)) {
    return std::nullopt;
  }
  return DecodePingReply(reply);
}

// Whether a service holds the root's pid file lock; its pid when it does.
std::optional<pid_t> RunningPid() {
  // Opened without O_CREAT, so asking leaves no pid file behind. A file that cannot be opened
  // counts as no service.
  const int fd = ::open(PidFilePath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<pid_t> pid;
  // The lock decides, not the file: a pid file left by a dead process can be locked here and so
  // reads as not running. The lock asked for is shared, so two probes at once do not take each
  // other for a service; closing fd gives it up again.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const long value = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
    // 0 means that the lock is held but no pid could be read, which differs from nullopt. Callers
    // must not pass it to kill, where 0 addresses the caller's whole process group.
    pid = value > 0 ? static_cast<pid_t>(value) : 0;
  }
  ::close(fd);
  return pid;
}

// The last line the service wrote to its log: why it did not start.
std::string LastLogLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      last = line;
    }
  }
  const std::string prefix = "wbiosrvc: ";
  // The caller prints its own "wbiosrvc: " first, so the one in the log line is cut off to avoid
  // showing it twice. A missing or empty log gives an empty string.
  return last.rfind(prefix, 0) == 0 ? last.substr(prefix.size()) : last;
}

// Serves in the foreground until the daemon ends. The errors here go to standard error, which
// Start has pointed at the log file, so LastLogLine can later show the reason for a failed start.
int Run(const std::string& logFile) {
  ::signal(SIGPIPE, SIG_IGN);
  LogSettings log;
  const char* debug = std::getenv("WBIOSRVC_DEBUG");
  // Unset, empty and "0" all leave the session lines off; any other text turns them on.
  log.debug = debug != nullptr && *debug != '\0' && std::strcmp(debug, "0") != 0;
  log.file = logFile;
  // A log file named on the command line takes precedence over the journal.
  log.journal = logFile.empty() && JournalIsStandardError();
  if (const char* size = std::getenv("WBIOSRVC_LOG_MAX_BYTES")) {
    const long long bytes = std::atoll(size);
    // atoll gives 0 for text that is not a number, so such a setting, like a negative one, leaves
    // the default size in place.
    if (bytes > 0) {
      log.maxBytes = static_cast<std::size_t>(bytes);
    }
  }
  // A log that cannot be opened is reported but does not keep the service from running.
  if (!ConfigureLog(log)) {
    std::fprintf(stderr, "wbiosrvc: cannot open the log %s: %s\n", logFile.c_str(),
                 std::strerror(errno));
  }
  const InheritedSocket inherited = TakeInheritedSocket();
  if (!inherited.ok) {
    std::fprintf(stderr, "wbiosrvc: %s\n", inherited.error.c_str());
    return kFailed;
  }
  Daemon daemon;
  std::string error;
  if (!daemon.Start(error, inherited.fd)) {
    std::fprintf(stderr, "wbiosrvc: %s\n", error.c_str());
    return kFailed;
  }
  daemon.Run();
  return kOk;
}

// Starts the service in the background and returns once it answers, fails or runs out of time. A
// service that already runs counts as success, also when it was started by someone else in the
// meantime.
int Start() {
  if (const auto ping = Ping()) {
    std::printf("wbiosrvc: already running (pid %u)\n", ping->pid);
    return kOk;
  }
  const std::string root = wyn::platform::ToUtf8(wyn::platform::MachineRoot());
  struct stat st {};
  // Checked before spawning, so that a wrong root gets a direct hint instead of a child failing
  // into a log.
  if (::stat(root.c_str(), &st) != 0) {
    std::fprintf(stderr,
                 "wbiosrvc: the machine root %s does not exist; install a sensor there first "
                 "(wbiosrvc --root %s install-sensor --virtual)\n",
                 root.c_str(), root.c_str());
    return kFailed;
  }
  const std::string runFolder = RunFolder();
  ::mkdir(runFolder.c_str(), 0755);
  // The result of mkdir is not looked at, since it also fails when the folder is already there;
  // this check settles whether there is a folder to use.
  if (::stat(runFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr,
                 "wbiosrvc: %s is not a folder; move it away so the service can make its run "
                 "folder there\n",
                 runFolder.c_str());
    return kFailed;
  }
  const std::string self = wyn::platform::ToUtf8(wyn::platform::ExecutablePath());
  const std::string log = LogFilePath();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must come after the open of descriptor 1, which it copies: output and errors then share one
  // log, including whatever the child prints before it has configured its own logging.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own detaches the service from the terminal, so Ctrl-C there or closing it
  // does not end the service.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char run[] = "run";
  char logOption[] = "--log";
  // The child gets no --root argument. It inherits the choice through environ, where main has put
  // it as WYNBIO_ROOT.
  char* argv[] = {const_cast<char*>(self.c_str()), run, logOption, const_cast<char*>(log.c_str()),
                  nullptr};
  pid_t child = 0;
  const int rc = ::posix_spawn(&child, self.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    std::fprintf(stderr, "wbiosrvc: cannot start %s: %s\n", self.c_str(), std::strerror(rc));
    return kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // Each round first asks for an answer, then looks whether the child has ended, then sleeps 20
  // ms. The steady clock keeps the limit right when the system time is changed.
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto ping = Ping()) {
      if (static_cast<pid_t>(ping->pid) != child) {
        // Another start won the race; the child started here finds the root taken and ends.
        std::printf("wbiosrvc: already running (pid %u)\n", ping->pid);
        return kOk;
      }
      std::printf("wbiosrvc: started (pid %u, %u unit(s), %u database(s))\n", ping->pid,
                  ping->units, ping->databases);
      return kOk;
    }
    int status = 0;
    // WNOHANG returns at once while the child still runs. Only an ended child leads into this
    // block, which always returns, so the child is not waited for twice.
    if (::waitpid(child, &status, WNOHANG) == child) {
      // Another start may have won the race: it holds the pid lock while it opens the registry
      // and the databases, and answers only afterwards.
      while (RunningPid() && !Ping() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      if (const auto ping = Ping()) {
        std::printf("wbiosrvc: already running (pid %u)\n", ping->pid);
        return kOk;
      }
      std::fprintf(stderr, "wbiosrvc: the service did not start: %s (see %s)\n",
                   LastLogLine(log).c_str(), log.c_str());
      return kFailed;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Running out of time does not end the child; it may still come up, and status will then find
  // it.
  std::fprintf(stderr, "wbiosrvc: the service did not answer within %lld s; see %s\n",
               static_cast<long long>(kStartTimeout.count()), log.c_str());
  return kFailed;
}

// Sends SIGTERM and waits until the service has let go of its lock. Having nothing to stop is a
// success, so scripts may call it at any time.
int Stop() {
  // Uses the lock rather than Ping, so that a service which is still starting or no longer answers
  // can be stopped too.
  const std::optional<pid_t> pid = RunningPid();
  if (!pid) {
    std::printf("wbiosrvc: not running\n");
    return kOk;
  }
  if (*pid <= 0 || ::kill(*pid, SIGTERM) != 0) {
    if (errno == EPERM) {
      std::fprintf(stderr, "wbiosrvc: not allowed to stop the service (pid %d)\n",
                   static_cast<int>(*pid));
      return kDenied;
    }
    std::fprintf(stderr, "wbiosrvc: cannot stop the service: %s\n", std::strerror(errno));
    return kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The service is normally not a child of this process, so waitpid cannot be used; the released
    // lock is the sign that it has ended.
    if (!RunningPid()) {
      std::printf("wbiosrvc: stopped\n");
      return kOk;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::fprintf(stderr, "wbiosrvc: the service (pid %d) did not stop within %lld s\n",
               static_cast<int>(*pid), static_cast<long long>(kStopTimeout.count()));
  return kFailed;
}

// Reports what Ping finds, so a service that holds the lock but does not answer yet is shown as
// not running.
int Status() {
  if (const auto ping = Ping()) {
    std::printf("wbiosrvc: running (pid %u, %u unit(s), %u database(s))\n", ping->pid, ping->units,
                ping->databases);
    return kOk;
  }
  std::printf("wbiosrvc: not running\n");
  return kNotRunning;
}

// Lists the readers libfprint finds and registers them (or only the one --device names).
int InstallReadersFound(const std::string& only) {
  std::vector<ReaderInfo> readers;
  if (!ListReaders(readers)) {
    std::fprintf(stderr, "wbiosrvc: this service is built without libfprint\n");
    return kFailed;
  }
  std::vector<DeviceSpec> chosen;
  for (const ReaderInfo& reader : readers) {
    // A reader can be named by its id alone or with its driver: both 5 and abc/5 pick device 5 of
    // driver abc. An id alone picks that id under every driver, and an empty one picks all
    // readers.
    const bool picked =
        only.empty() || only == reader.device || only == reader.driver + "/" + reader.device;
    // Readers not picked are listed as well, without the plus sign, so the user can see which ids
    // --device accepts.
    std::printf("%s %s/%s: %s, %d enroll stage(s)\n", picked ? "+" : " ", reader.driver.c_str(),
                reader.device.c_str(), reader.name.c_str(), reader.stages);
    if (picked) {
      // The fields are filled by position, so this order must follow the declaration of
      // DeviceSpec; several neighbours have the same type, and a swap would still compile.
      chosen.push_back({ReaderDeviceId(reader.driver, reader.device), u"libfprint",
                        wyn::platform::FromUtf8(reader.driver),
                        wyn::platform::FromUtf8(reader.device),
                        wyn::platform::FromUtf8(reader.name), u"libfprint",
                        wyn::platform::FromUtf8(reader.driver),
                        wyn::platform::FromUtf8(reader.driver + "/" + reader.device)});
    }
  }
  if (chosen.empty()) {
    // The joined message is a temporary that lives until this statement ends. Keeping its c_str()
    // in a variable for a later call would leave a dangling pointer.
    std::fprintf(
        stderr, "wbiosrvc: %s\n",
        only.empty() ? "libfprint finds no reader" : ("no reader has the id " + only).c_str());
    return kFailed;
  }
  const InstallResult result = InstallReaders(chosen);
  if (!result.ok) {
    std::fprintf(stderr, "wbiosrvc: %s\n", result.message.c_str());
    return kFailed;
  }
  std::printf("wbiosrvc: %s\n", result.message.c_str());
  return kOk;
}

// Checks the kind and the root, then registers the sensors. device matters only with --libfprint
// and count only with --virtual; the other one is ignored.
int InstallSensor(bool isVirtual, bool libfprint, const std::string& device, int count,
                  bool create) {
  // Equal flags mean that both kinds were given or neither, and both cases are refused.
  if (isVirtual == libfprint) {
    std::fprintf(stderr, "wbiosrvc: name one kind: --virtual or --libfprint\n");
    return kUsage;
  }
  // A mistyped --root must not quietly become a new machine.
  const std::string root = wyn::platform::ToUtf8(wyn::platform::MachineRoot());
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    if (!create) {
      std::fprintf(stderr,
                   "wbiosrvc: the machine root %s does not exist; check --root (or WYNBIO_ROOT), "
                   "or add --create to make it\n",
                   root.c_str());
      return kFailed;
    }
    std::error_code error;
    // Makes missing parent folders too. The error_code form reports a failure here instead of
    // throwing, which main does not catch.
    std::filesystem::create_directories(root, error);
    if (error) {
      std::fprintf(stderr, "wbiosrvc: cannot create %s: %s\n", root.c_str(),
                   error.message().c_str());
      return kFailed;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "wbiosrvc: the machine root %s is not a folder\n", root.c_str());
    return kFailed;
  }
  if (libfprint) {
    return InstallReadersFound(device);
  }
  const InstallResult result = InstallVirtualSensors(count);
  if (!result.ok) {
    std::fprintf(stderr, "wbiosrvc: %s\n", result.message.c_str());
    return kFailed;
  }
  std::printf("wbiosrvc: %s\n", result.message.c_str());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The biometric service: sensors, sessions and template databases."};
  app.footer("Exit codes: 0 done, 1 failed, 2 bad usage, 3 not running (status), 4 not allowed.");
  app.require_subcommand(1);
  std::string root;
  app.add_option("--root", root, "Machine root (default: WYNBIO_ROOT or /var/lib/wynbiometrics)");
  CLI::App* run = app.add_subcommand("run", "Run the service in the foreground");
  std::string logFile;
  run->add_option("--log", logFile, "Log to this file (rotated by size) instead of standard error");
  CLI::App* start = app.add_subcommand("start", "Start the service and wait until it answers");
  CLI::App* stop = app.add_subcommand("stop", "Stop the service and wait until it has ended");
  CLI::App* status = app.add_subcommand("status", "Say whether the service runs");
  CLI::App* install = app.add_subcommand("install-sensor", "Install sensors in the registry");
  bool isVirtual = false;
  int count = 1;
  install->add_flag("--virtual", isVirtual, "Install virtual sensors (scripted by wbiosensor)");
  // Counts outside the range are refused while parsing, so InstallSensor sees only 1 to 64.
  install->add_option("--count", count, "Number of virtual sensors (1 to 64)")
      ->check(CLI::Range(1, 64));
  bool libfprint = false;
  std::string device;
  install->add_flag("--libfprint", libfprint, "Install the readers libfprint finds");
  install->add_option("--device", device, "Only the reader with this device id (or driver/id)");
  bool create = false;
  install->add_flag("--create", create, "Create the machine root when it does not exist");
  wyn::tools::AddHelpAll(app, "wbiosrvc");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A help request also arrives as an exception, but with exit code 0; every other parse error
    // becomes kUsage.
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  // Has to come before the commands below, which take the root from the environment. The last
  // argument lets --root replace an inherited value.
  if (!root.empty()) {
    ::setenv("WYNBIO_ROOT", root.c_str(), 1);
  }
  // A subcommand converts to true when it was given on the command line.
  if (*run) {
    return Run(logFile);
  }
  if (*start) {
    return Start();
  }
  if (*stop) {
    return Stop();
  }
  if (*status) {
    return Status();
  }
  if (*install) {
    return InstallSensor(isVirtual, libfprint, device, count, create);
  }
  // Parsing has already demanded a subcommand, so one of the branches above returns first.
  return kUsage;
}
