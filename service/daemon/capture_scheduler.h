// The biometric units and their operations. It opens each installed device through its unit
// backend (the unit factory: the only part of the service that knows which adapters a unit has,
// see biometric_unit.h) and keeps, per unit, at most one operation outstanding and a queue of the
// sessions waiting for one, oldest first. The operation runs for the oldest waiter that may use
// the unit (a unit locked by a session serves only that session; a unit whose enrollment holds
// its reader only the enrolling session), with that waiter's purpose; the waiter then stops
// waiting on its other units. With nobody waiting it runs for an event monitor of a session whose
// pool has the unit, if any. When the one it runs for changes or leaves, it is cancelled and, if
// someone else wants the unit, started again for them.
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
  // The result of a waiting session's operation (still pending), which it ends.
  using CaptureHandler = std::function<void(Session&, Unit&, const UnitResult&)>;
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
            const std::vector<UnitBackend*>& backends);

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
  // Starts, retargets or cancels the unit's operation after a change of waiters, locks, pools,
  // enrollments or monitors.
  void Pump(Unit& unit);
  void PumpAll();

  static bool MayUse(const Session& session, const Unit& unit);

 private:
  void OnDone(WINBIO_UNIT_ID unitId, UnitResult result);
  // The waiting session the unit serves now, if any.
  Session* Target(const Unit& unit);
  UnitRequest RequestFor(const Session& session, const Unit& unit, bool monitor) const;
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
