// The biometric units and their captures. It opens each installed device through its sensor
// backend (the only part of the service that talks to sensors, through sensor_backend.h) and
// keeps, per unit, at most one capture outstanding and a queue of the sessions waiting for one,
// oldest first. A capture goes to the oldest waiter that may use the unit (a unit locked by a
// session serves only that session), which then stops waiting on its other units; a capture
// nobody waits for goes to an event monitor of a session whose pool has the unit, if any. The
// device captures only while someone wants a capture and is cancelled when nobody does.
// A breakable lock (see access_policy.h) ends once a session has waited for its unit past the
// lock time-out, so every waiter is served or answered in bounded time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "service_state.h"

namespace wyn::service {

class SessionManager;
class TemplateDatabases;

class CaptureScheduler {
 public:
  // The capture taken by a waiting session, whose operation (still pending) it ends.
  using CaptureHandler = std::function<void(Session&, Unit&, const SensorCapture&)>;
  // Answers a pending operation that ends without a capture.
  using AnswerHandler = std::function<void(Session&, const OperationReply&)>;

  explicit CaptureScheduler(std::chrono::milliseconds lockTimeout = std::chrono::seconds(10));
  ~CaptureScheduler();
  CaptureScheduler(const CaptureScheduler&) = delete;
  CaptureScheduler& operator=(const CaptureScheduler&) = delete;

  void Wire(SessionManager& sessions, CaptureHandler onCapture, CaptureHandler onUnclaimed,
            AnswerHandler answer);
  // Opens the devices the configuration lists, numbering units from 1; devices of an unknown
  // backend, or that cannot be opened, are skipped with a warning.
  void Load(const ServiceConfig& config, const TemplateDatabases& databases,
            SensorBackend& backend);

  Unit* Find(WINBIO_UNIT_ID id) const;
  const std::vector<std::unique_ptr<Unit>>& Units() const noexcept { return units_; }
  std::size_t Count() const noexcept { return units_.size(); }

  // Starts a capture-based operation: the session waits on every unit of its pool (or, for an
  // enrollment capture, on the enrolling unit). With no unit, answers WINBIO_E_SENSOR_UNAVAILABLE.
  void Start(Session& session, Pending kind, std::uint16_t opcode, std::uint32_t requestId);
  // Ends the session's pending operation; with `reply`, answers it with `result`.
  void Abort(Session& session, bool reply, HRESULT result);
  // A unit taken into a private pool: sessions waiting on it wait on their other units, or are
  // answered WINBIO_E_SENSOR_UNAVAILABLE when they have none left.
  void LeavePool(Unit& unit);
  // Starts or cancels the unit's capture after a change of waiters, locks, pools or monitors.
  void Pump(Unit& unit);
  void PumpAll();

  static bool MayUse(const Session& session, const Unit& unit);

 private:
  void OnCaptured(WINBIO_UNIT_ID unitId, SensorCapture capture);
  // The session whose event monitor takes an unclaimed capture of `unit`, if any.
  Session* MonitorFor(const Unit& unit);
  // Ends a breakable lock someone waited on past the time-out; else arms the timer for then.
  void CheckLock(Unit& unit);
  static int OnLockTimer(void* data);

  std::chrono::milliseconds lockTimeout_;
  unsigned lockTimer_ = 0;
  Clock::time_point lockDeadline_{};

  SessionManager* sessions_ = nullptr;
  CaptureHandler onCapture_;
  CaptureHandler onUnclaimed_;
  AnswerHandler answer_;
  std::vector<std::unique_ptr<Unit>> units_;
};

}  // namespace wyn::service
