// The biometric service: one per machine root. It reads the registry once, at start, opens the
// template databases and the sensors, and serves the client module's requests over a Unix socket
// under <root>/run/. Everything runs on the main thread, which owns GLib's default main context
// and runs its loop; sensors deliver their captures through the same loop.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sensor_backend.h"
#include "service_config.h"
#include "template_store.h"
#include "wbio_protocol.h"

typedef struct _GSocket GSocket;
typedef struct _GSource GSource;
typedef struct _GMainLoop GMainLoop;

namespace wyn::service {

class VirtualSensorDevice;

// Good samples an enrollment needs (the sample hint property).
inline constexpr std::uint32_t kSampleHint = 4;

// Writes one line to the service's log (standard error), with a time stamp.
void Log(const char* level, const std::string& message);

class Daemon {
 public:
  Daemon();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Takes the root's pid file lock, reads the registry, opens databases and sensors and listens
  // on the socket. False, with `error`, when the service cannot start (another one runs on this
  // root, the socket cannot be made).
  bool Start(std::string& error);
  // Runs the loop until SIGTERM/SIGINT or Quit; then removes the socket and the pid file.
  void Run();
  void Quit();

  // What the last Start loaded (for the log and tests).
  std::size_t UnitCount() const noexcept { return units_.size(); }
  std::size_t DatabaseCount() const noexcept { return databases_.size(); }

 private:
  struct Database;
  struct Unit;
  struct Session;
  struct Connection;
  enum class Pending { kNone, kIdentify, kVerify, kLocate, kEnrollCapture, kCaptureSample };

  // Start-up.
  void LoadDatabases(const ServiceConfig& config);
  void LoadUnits(const ServiceConfig& config);
  bool Listen(std::string& error);

  // Connections.
  static int OnAccept(GSocket* socket, unsigned condition, void* data);
  static int OnReadable(GSocket* socket, unsigned condition, void* data);
  static int OnWritable(GSocket* socket, unsigned condition, void* data);
  void Accept();
  void ReadFrom(std::uint64_t connectionId);
  void Flush(Connection& connection);
  void CloseConnection(std::uint64_t connectionId, const char* why);
  Connection* FindConnection(std::uint64_t id);
  void Send(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
            const std::vector<std::uint8_t>& payload);
  void SendResult(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
                  HRESULT result);
  void SendOperation(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
                     const OperationReply& reply);

  // Requests. Returns false when the connection must be closed (malformed request).
  bool Handle(Connection& connection, const Frame& frame);
  void HandleEnum(Connection& connection, const Frame& frame);
  void HandleOpen(Connection& connection, const Frame& frame);
  void HandleClose(Connection& connection, const Frame& frame);
  void HandleCancel(Connection& connection, const Frame& frame);
  void HandleTouch(Connection& connection, const Frame& frame);
  void HandleSessionOp(Connection& connection, Session& session, const Frame& frame);
  OperationReply EnrollBegin(Session& session, const EnrollBeginRequest& request);
  OperationReply EnrollCommit(Session& session);
  OperationReply DeleteTemplate(Connection& connection, Session& session,
                                const DeleteTemplateRequest& request);
  OperationReply EnumEnrollments(Session& session, const EnumEnrollmentsRequest& request);
  OperationReply GetProperty(Session& session, const GetPropertyRequest& request);
  OperationReply SetProperty(Session& session, const SetPropertyRequest& request);
  OperationReply LockUnit(Session& session, WINBIO_UNIT_ID unitId, bool lock);
  OperationReply ControlUnit(Session& session, const ControlUnitRequest& request);
  void HandleRegisterMonitor(Connection& connection, const Frame& frame);
  void HandleEnrolledFactors(Connection& connection, const Frame& frame);

  // Sessions and captures.
  bool InPool(const Session& session, const Unit& unit) const;
  // A unit locked by a session serves no other session's captures.
  static bool MayUse(const Session& session, const Unit& unit);
  // The session whose event monitor takes an unclaimed capture of `unit`, if any.
  Session* MonitorFor(const Unit& unit);
  void ReportUnclaimed(Session& session, Unit& unit, const SensorCapture& capture);
  std::vector<Unit*> PoolUnits(const Session& session) const;
  Unit* FindUnit(WINBIO_UNIT_ID id) const;
  Database* DatabaseFor(const Session& session, const Unit& unit) const;
  void StartCapture(Session& session, Pending kind, std::uint16_t opcode, std::uint32_t requestId);
  void PumpUnit(Unit& unit);
  void OnCaptured(WINBIO_UNIT_ID unitId, SensorCapture capture);
  void Complete(Session& session, Unit& unit, const SensorCapture& capture);
  // Ends the pending operation; with `reply`, answers it with `result`.
  void AbortPending(Session& session, bool reply, HRESULT result);
  void EndSession(Session& session, const char* why);
  void EndEnrollment(Session& session);

  std::unique_ptr<SensorBackend> virtualBackend_;
  std::vector<std::unique_ptr<Database>> databases_;
  std::vector<std::unique_ptr<Unit>> units_;
  std::map<std::uint32_t, std::unique_ptr<Session>> sessions_;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint32_t nextSessionId_ = 1;
  std::uint64_t nextConnectionId_ = 1;
  std::uint32_t rootOwner_ = 0;

  GMainLoop* loop_ = nullptr;
  GSocket* listener_ = nullptr;
  GSource* listenSource_ = nullptr;
  std::vector<unsigned> signalSources_;
  int pidFd_ = -1;
  std::string socketPath_;
  std::string pidPath_;
};

}  // namespace wyn::service
