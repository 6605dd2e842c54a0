#include "daemon.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "callback_guard.h"
#include "capture_scheduler.h"
#include "connection_server.h"
#include "enrollment.h"
#include "event_monitors.h"
#include "operation_replies.h"
#include "request_dispatch.h"
#include "run_folder.h"
#include "service_limits.h"
#include "session_manager.h"
#include "template_databases.h"
#include "template_key.h"
#include "unit_backends.h"
#include "wyn/platform.h"

namespace wyn::service {

Daemon::Daemon()
    : backends_(MakeUnitBackends()), databases_(std::make_unique<TemplateDatabases>()) {}

Daemon::~Daemon() {
  // Connections first: closing one ends its session, which needs every part below dispatch.
  // Then the parts in the reverse of their making; the units go with the state, after the
  // scheduler has cancelled what they still did.
  connections_.reset();
  dispatch_.reset();
  enrollment_.reset();
  sessions_.reset();
  scheduler_.reset();
  replies_.reset();
  monitors_.reset();
  state_.reset();
  databases_.reset();
  for (unsigned source : signalSources_) {
    RemoveSource(source);
  }
  if (pidFd_ >= 0) {
    ::unlink(pidPath_.c_str());
    ::close(pidFd_);
  }
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
  }
}

std::size_t Daemon::UnitCount() const noexcept {
  return state_ ? state_->Units().size() : 0;
}

std::size_t Daemon::DatabaseCount() const noexcept {
  return databases_ ? databases_->Count() : 0;
}

bool Daemon::TakePidFile(const std::string& root, std::string& error) {
  pidPath_ = PidFilePath();
  pidFd_ = ::open(pidPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (pidFd_ < 0) {
    error = "cannot open the pid file " + pidPath_ + ": " + std::strerror(errno) +
            "; remove it (or what stands in its way) and start again";
    return false;
  }
  if (::flock(pidFd_, LOCK_EX | LOCK_NB) != 0) {
    char buffer[32] = {};
    const ssize_t n = ::pread(pidFd_, buffer, sizeof buffer - 1, 0);
    ::close(pidFd_);
    pidFd_ = -1;
    const long pid = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
    error = "the service is already running on " + root +
            (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) +
            "; stop it first (wbiosrvc --root " + root + " stop)";
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(pidFd_, 0) != 0 || ::pwrite(pidFd_, pid.data(), pid.size(), 0) < 0) {
    error = "cannot write the pid file " + pidPath_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Daemon::Start(std::string& error, int inheritedSocket) {
  const std::string root = platform::ToUtf8(platform::MachineRoot());
  struct stat rootStat {};
  if (::stat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
    error = "the machine root " + root +
            " does not exist or is not a folder; install a sensor there first (wbiosrvc --root " +
            root + " install-sensor --virtual), or name another root with --root or WYNBIO_ROOT";
    return false;
  }
  if (::access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
    error = "cannot use the machine root " + root + ": " + std::strerror(errno) +
            "; run the service as the root's owner or give it read and write access";
    return false;
  }
  const std::string run = RunFolder();
  if (::mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + run + ": " + std::strerror(errno) +
            "; make its parent folder writable by the service";
    return false;
  }
  struct stat runStat {};
  if (::stat(run.c_str(), &runStat) != 0 || !S_ISDIR(runStat.st_mode)) {
    error = run + " is not a folder; move it away so the service can make its run folder there";
    return false;
  }
  ::chmod(run.c_str(), 0755);  // everyone reaches the socket; the service authorises each peer
  if (!TakePidFile(root, error)) {
    return false;
  }
  // Refused before the registry and the databases are opened, which would change the root.
  if (inheritedSocket < 0 && !ConnectionServer::CanListenAt(SocketPath(), error)) {
    return false;
  }

  const ServiceLimits limits = ServiceLimits::FromEnvironment();
  const ServiceConfig config = ReadServiceConfig();
  for (const std::string& warning : config.warnings) {
    Log(LogLevel::kWarning, warning);
  }
  // The key comes before any database: without it no template may be read or written, and the
  // service does not start rather than serve pools it cannot keep.
  std::string keyError;
  const std::optional<TemplateKey> key = TemplateKey::LoadOrCreate(TemplateKeyPath(), keyError);
  if (!key) {
    error = keyError;
    return false;
  }
  if (!databases_->Load(config.databases, *key, error)) {
    return false;
  }
  state_ = std::make_unique<ServiceState>(*databases_);
  state_->UseSeats(LoginSeats());
  std::vector<UnitBackend*> backends;
  for (const auto& backend : backends_) {
    backends.push_back(backend.get());
  }
  state_->LoadUnits(config, backends);

  connections_ = std::make_unique<ConnectionServer>(rootStat.st_uid, limits);
  monitors_ = std::make_unique<EventMonitors>(*state_, *connections_);
  replies_ = std::make_unique<OperationReplies>(*connections_);
  scheduler_ = std::make_unique<CaptureScheduler>(*state_, *replies_, *monitors_,
                                                  limits.lockTimeout, limits.enrollIdleTimeout);
  sessions_ = std::make_unique<SessionManager>(*state_, *scheduler_, *monitors_);
  enrollment_ = std::make_unique<Enrollment>(*state_, *scheduler_);
  dispatch_ = std::make_unique<RequestDispatch>(*state_, *connections_, *sessions_, *scheduler_,
                                                *monitors_, *enrollment_);
  const bool listening = inheritedSocket >= 0
                             ? connections_->Adopt(inheritedSocket, *dispatch_, error)
                             : connections_->Listen(SocketPath(), *dispatch_, error);
  if (!listening) {
    return false;
  }

  loop_ = g_main_loop_new(context_.Get(), FALSE);
  const auto quit = +[](void* self) -> gboolean {
    return Guarded("stopping", G_SOURCE_CONTINUE, [&] {
      static_cast<Daemon*>(self)->Quit();
      return G_SOURCE_CONTINUE;
    });
  };
  for (const int signal : {SIGTERM, SIGINT}) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_callback(source, quit, this, nullptr);
    signalSources_.push_back(AttachSource(source));
    g_source_unref(source);
  }
  Log(LogLevel::kInfo, "started on " + root + " with " + std::to_string(UnitCount()) +
                           " unit(s) and " + std::to_string(DatabaseCount()) + " database(s); " +
                           std::to_string(limits.maxConnections) + " connections (" +
                           std::to_string(limits.maxUserConnections) + " per user)");
  return true;
}

void Daemon::Run() {
  g_main_loop_run(loop_);
  Log(LogLevel::kInfo, "stopping");
}

void Daemon::Quit() {
  if (loop_ != nullptr) {
    g_main_loop_quit(loop_);
  }
}

}  // namespace wyn::service
