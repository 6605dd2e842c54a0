// The biometric service: one per machine root. It reads the registry once, at start, opens the
// template databases and the sensors, and serves the client module's requests over a Unix socket
// under <root>/run/. Everything runs on the main thread, which runs the loop of the service's own
// context (ServiceContext, loop_context.h); sensors deliver their captures through the same loop.
// GLib's default context belongs to the readers' thread (reader_thread.h).
//
// The Daemon builds the parts once, each from the ones below it, and nothing is wired afterwards:
// the template databases; the state's one owner (ServiceState: units, sessions, and the pool
// questions); the connection server (socket, frames, peers), through which replies go out; the
// event monitors and the operations' replies; the capture scheduler (the units' captures); the
// session manager (pools, ownership, locks); enrollment; and request dispatch (the table of
// operations), which the server hands each request. The access policy (access_policy.h) is the
// one judge of callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loop_context.h"
#include "service_log.h"
#include "service_state.h"

typedef struct _GMainLoop GMainLoop;

namespace wyn::service {

class CaptureScheduler;
class ConnectionServer;
class Enrollment;
class EventMonitors;
class OperationReplies;
class RequestDispatch;
class SessionManager;
class TemplateDatabases;

class Daemon {
 public:
  Daemon();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Takes the root's pid file lock, reads the registry, opens databases and sensors and listens
  // on the socket, or on `inheritedSocket` when a service manager passed one (socket
  // activation). False, with `error`, when the service cannot start (another one runs on this
  // root, the socket cannot be made); the error names the path and what to do.
  bool Start(std::string& error, int inheritedSocket = -1);
  // Runs the loop until SIGTERM/SIGINT or Quit; then removes the socket and the pid file.
  void Run();
  void Quit();

  // What the last Start loaded (for the log and tests).
  std::size_t UnitCount() const noexcept;
  std::size_t DatabaseCount() const noexcept;

 private:
  bool TakePidFile(const std::string& root, std::string& error);

  // First in, last out: every source of the service lives on this context, not the global
  // default (which belongs to the readers' thread).
  ServiceContext context_;
  std::vector<std::unique_ptr<UnitBackend>> backends_;  // the unit factory
  std::unique_ptr<TemplateDatabases> databases_;
  std::unique_ptr<ServiceState> state_;
  std::unique_ptr<ConnectionServer> connections_;
  std::unique_ptr<EventMonitors> monitors_;
  std::unique_ptr<OperationReplies> replies_;
  std::unique_ptr<CaptureScheduler> scheduler_;
  std::unique_ptr<SessionManager> sessions_;
  std::unique_ptr<Enrollment> enrollment_;
  std::unique_ptr<RequestDispatch> dispatch_;

  GMainLoop* loop_ = nullptr;
  std::vector<unsigned> signalSources_;
  int pidFd_ = -1;
  std::string pidPath_;
};

}  // namespace wyn::service
