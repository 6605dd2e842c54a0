// The units' operations (the units themselves belong to ServiceState, which opens them through the
// unit backends, see biometric_unit.h). It keeps, per unit, at most one operation outstanding and a
// queue of the sessions waiting for one, oldest first. The operation runs for the waiter the
// focus rule picks among those that may use the unit (a unit locked by a session serves only
// that session; a unit whose enrollment holds its reader only the enrolling session), with that
// waiter's purpose; the waiter
// then stops waiting on its other units. With nobody waiting it runs for an event monitor of a
// session whose pool has the unit, if any (event_monitors.h). When the one it runs for changes or
// leaves, it is cancelled and, if someone else wants the unit, started again for them. A breakable
// lock (see access_policy.h) ends once a session has waited for its unit past the lock time-out, so
// every waiter is served or answered in bounded time. What a waiter or monitor learns of whose
// finger a touch was also follows the focus rule (access_policy.h). So does a non-administrator's
// enrollment (discarded, its waiting capture answered WINBIO_E_CANCELED, a log line): on a unit
// whose reader it holds once another session has waited past the lock time-out, on any unit once no
// capture has come for the enrollment idle time-out.
#pragma once

#include <chrono>
#include <cstdint>

#include "event_monitors.h"
#include "operation_replies.h"
#include "service_state.h"

namespace wyn::service {

class CaptureScheduler {
 public:
  // A capture ends a waiting operation through `replies`, or goes to a monitor through
  // `monitors`.
  CaptureScheduler(ServiceState& state, OperationReplies& replies, EventMonitors& monitors,
                   std::chrono::milliseconds lockTimeout = std::chrono::seconds(10),
                   std::chrono::milliseconds enrollIdleTimeout = std::chrono::seconds(60));
  // Cancels what the units still do for it.
  ~CaptureScheduler();
  CaptureScheduler(const CaptureScheduler&) = delete;
  CaptureScheduler& operator=(const CaptureScheduler&) = delete;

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
  // Whether the session may not lock the unit now: its lock on the unit was ended for a waiter,
  // and someone else still waits for the unit or the lock time-out has not passed since (else
  // it could lock again at once, and every other user would wait the whole time-out again).
  bool LockRefused(const Session& session, const Unit& unit) const;

 private:
  void OnDone(WINBIO_UNIT_ID unitId, UnitResult result);
  // The waiting session the unit serves now, if any, by the focus rule (access_policy.h);
  // `withheld` when sessions wait that may use the unit but the rule gives the touch to none.
  Session* Target(const Unit& unit, const Foreground& foreground, bool& withheld);
  // The result as the session may learn it: a match of someone else's identity, for a caller
  // outside the foreground, becomes no match.
  static UnitResult AsLearned(const Session& session, const Foreground& foreground,
                              UnitResult result);
  UnitRequest RequestFor(const Session& session, const Unit& unit, const Monitor* monitor) const;
  // Ends a breakable lock someone waited on past the time-out; else arms the timer for then.
  void CheckLock(Unit& unit);
  // Ends an enrollment that keeps its unit too long (true), else arms the timer for then.
  bool CheckEnrollment(Unit& unit);
  // Pumps every unit at `deadline` (or earlier, when an earlier wake is already set).
  void WakeAt(Clock::time_point deadline);
  static int OnLockTimer(void* data);

  std::chrono::milliseconds lockTimeout_;
  std::chrono::milliseconds enrollIdleTimeout_;
  unsigned lockTimer_ = 0;
  Clock::time_point lockDeadline_{};

  ServiceState& state_;
  OperationReplies& replies_;
  EventMonitors& monitors_;
};

}  // namespace wyn::service
