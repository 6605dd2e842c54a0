// The daemon's state and its one owner. The records: a template database, a biometric unit and
// a session. ServiceState owns the units and the sessions and lends the databases (which
// TemplateDatabases opens and keeps); the scheduler, the session manager, enrollment, the event
// monitors and dispatch all reach the state through it and hold plain pointers or ids, valid
// while it keeps the record. It also answers the questions they share: which unit an id names,
// whether a unit is in a session's pool, the pool's units and the database a pool uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access_policy.h"
#include "biometric_unit.h"
#include "seat_watch.h"
#include "service_config.h"
#include "template_databases.h"
#include "template_store.h"
#include "wbio_protocol.h"

namespace wyn::service {

using Clock = std::chrono::steady_clock;

struct Unit {
  WINBIO_UNIT_ID id = 0;
  DeviceConfig config;
  std::unique_ptr<BiometricUnit> adapters;  // sensor, engine and storage, behind one contract
  Database* systemDatabase = nullptr;       // null: not in the system pool
  std::uint32_t heldBy = 0;                 // the private-pool session that holds it
  std::uint32_t enrollingSession = 0;
  std::uint32_t lockedBy = 0;      // the session that locked it
  bool lockBreakable = false;      // the lock ends when another session waits too long
  std::uint32_t lockBrokenOf = 0;  // the session whose lock ended so, lastly
  Clock::time_point lockBrokenAt{};
  std::deque<std::uint32_t> waiters;  // sessions waiting for a capture, oldest first
  bool busy = false;                  // an operation is outstanding
  std::uint32_t serving = 0;          // for this session
  bool servingMonitor = false;        // for its event monitor rather than an operation
  Purpose servingPurpose = Purpose::kLocate;
};

enum class Pending { kNone, kIdentify, kVerify, kLocate, kEnrollCapture, kCaptureSample };

struct EnrollState {
  bool active = false;
  Unit* unit = nullptr;
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  std::uint64_t selector = 0;
  Clock::time_point lastCapture{};  // the begin, then each capture's result
  // What the captures came to: the good samples taken, the last capture's result and reject
  // detail (WINBIO_I_MORE_DATA before the first), and its image when the unit gave one. The image
  // is the enrolling session's alone and goes with the enrollment.
  std::uint32_t goodSamples = 0;
  HRESULT lastResult = WINBIO_I_MORE_DATA;
  WINBIO_REJECT_DETAIL lastReject = 0;
  GreyImage lastImage;
};

struct Session {
  std::uint32_t id = 0;
  std::uint64_t connection = 0;
  std::uint32_t uid = 0;
  bool admin = false;
  std::uint32_t pid = 0;  // the process that opened it
  bool privatePool = false;
  WINBIO_SESSION_FLAGS flags = 0;
  std::vector<Unit*> units;      // private pool: its units
  Database* database = nullptr;  // private pool: its database
  CancelToken token{};

  Pending pending = Pending::kNone;
  std::uint16_t pendingOpcode = 0;
  std::uint32_t pendingRequest = 0;
  Clock::time_point waitingSince{};  // when the pending operation started
  VerifyRequest verify;
  CaptureSampleRequest capture;

  EnrollState enroll;
};

bool ValidFinger(WINBIO_BIOMETRIC_SUBTYPE subFactor);

inline Caller CallerOf(const Session& session) {
  return Caller{session.uid, session.admin, session.pid};
}

// Whether a unit's lock lets the session use it.
inline bool MayUse(const Session& session, const Unit& unit) {
  return unit.lockedBy == 0 || unit.lockedBy == session.id;
}

class TemplateDatabases;

class ServiceState {
 public:
  explicit ServiceState(const TemplateDatabases& databases);
  ~ServiceState();
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  // Opens the devices the configuration lists, numbering units from 1; devices of an unknown
  // backend, or that cannot be opened, are skipped with a warning.
  void LoadUnits(const ServiceConfig& config, const std::vector<UnitBackend*>& backends);

  const TemplateDatabases& Databases() const noexcept { return databases_; }
  Database* FindDatabase(const WINBIO_GUID& id) const;

  Unit* FindUnit(WINBIO_UNIT_ID id) const;
  const std::vector<std::unique_ptr<Unit>>& Units() const noexcept { return units_; }

  // Takes a new session (its id set); the session opened on a connection; ends the record.
  Session& AddSession(std::unique_ptr<Session> session);
  Session* FindSession(std::uint32_t id) const;
  Session* SessionOn(std::uint64_t connection) const;
  void RemoveSession(std::uint32_t id);
  const std::map<std::uint32_t, std::unique_ptr<Session>>& Sessions() const noexcept {
    return sessions_;
  }

  bool InPool(const Session& session, const Unit& unit) const;
  // The unit `id` names when it is in the session's pool; null otherwise (WINBIO_E_INVALID_UNIT).
  Unit* PoolUnit(const Session& session, WINBIO_UNIT_ID id) const;
  std::vector<Unit*> PoolUnits(const Session& session) const;
  Database* DatabaseFor(const Session& session, const Unit& unit) const;

  // The focus rule's view now (access_policy.h): the seats (nobody at one until UseSeats) and
  // the process holding focus.
  void UseSeats(std::unique_ptr<SeatWatch> seats) { seats_ = std::move(seats); }
  Foreground ForegroundNow() const;
  // Focus is the process's that took it last; it ends when that process releases it or the
  // connection it took it on goes away (ConnectionGone). True when focus changed.
  bool TakeFocus(std::uint64_t connection, std::uint32_t pid);
  bool ReleaseFocus(std::uint32_t pid);
  bool ConnectionGone(std::uint64_t connection);
  bool HoldsFocus(std::uint64_t connection) const {
    return focusPid_ != 0 && focusConnection_ == connection;
  }

 private:
  const TemplateDatabases& databases_;
  std::vector<std::unique_ptr<Unit>> units_;
  std::map<std::uint32_t, std::unique_ptr<Session>> sessions_;
  std::map<std::uint64_t, std::uint32_t> byConnection_;
  std::unique_ptr<SeatWatch> seats_;
  std::uint32_t focusPid_ = 0;
  std::uint64_t focusConnection_ = 0;
};

}  // namespace wyn::service
