#include "session_manager.h"

#include <sys/random.h>

#include <algorithm>

#include "capture_scheduler.h"
#include "enrollment.h"
#include "event_monitors.h"
#include "service_log.h"

namespace wyn::service {

SessionManager::SessionManager(ServiceState& state, CaptureScheduler& scheduler,
                               EventMonitors& monitors)
    : state_(state), scheduler_(scheduler), monitors_(monitors) {}

HRESULT SessionManager::ChoosePrivatePool(const Caller& caller, Session& session,
                                          const OpenSessionRequest& request) {
  const WINBIO_SESSION_FLAGS mode = request.flags & ~WINBIO_SESSION_FLAGS{0xFFFF};
  std::uint32_t sensorMode = 0;
  if (mode == WINBIO_FLAG_BASIC) {
    sensorMode = kSensorModeBasic;
  } else if (mode == WINBIO_FLAG_ADVANCED) {
    sensorMode = kSensorModeAdvanced;
  } else {
    return WINBIO_E_CONFIGURATION_FAILURE;
  }
  if (request.units.empty()) {
    return WINBIO_E_CONFIGURATION_FAILURE;
  }
  for (WINBIO_UNIT_ID id : request.units) {
    Unit* unit = state_.FindUnit(id);
    if (unit == nullptr) {
      return WINBIO_E_CONFIGURATION_FAILURE;
    }
    if (std::find(session.units.begin(), session.units.end(), unit) != session.units.end()) {
      return E_INVALIDARG;
    }
    session.units.push_back(unit);
  }
  // The database: the one named, or (DEFAULT) the one the first unit's configuration names.
  std::optional<WINBIO_GUID> wanted;
  if (request.database == DatabaseRef::kGuid) {
    wanted = request.databaseId;
  } else if (request.database == DatabaseRef::kDefault) {
    for (const SensorConfiguration& c : session.units.front()->config.configurations) {
      if (!c.systemSensor && c.sensorMode == sensorMode) {
        wanted = c.databaseId;
        break;
      }
    }
  }
  session.database = wanted ? state_.FindDatabase(*wanted) : nullptr;
  if (session.database == nullptr) {
    return WINBIO_E_CONFIGURATION_FAILURE;
  }
  for (Unit* unit : session.units) {
    const bool configured =
        std::any_of(unit->config.configurations.begin(), unit->config.configurations.end(),
                    [&](const SensorConfiguration& c) {
                      return !c.systemSensor && c.sensorMode == sensorMode &&
                             c.databaseId == session.database->config.id;
                    });
    if (!configured) {
      return WINBIO_E_CONFIGURATION_FAILURE;
    }
  }
  for (Unit* unit : session.units) {
    if (const HRESULT allowed = Decide(caller, Action::kOpenPrivatePool,
                                       {.systemUnit = unit->systemDatabase != nullptr});
        allowed != S_OK) {
      return allowed;
    }
  }
  for (Unit* unit : session.units) {
    if (unit->heldBy != 0) {
      return WINBIO_E_DEVICE_BUSY;
    }
  }
  session.privatePool = true;
  return S_OK;
}

HRESULT SessionManager::Open(const Caller& caller, std::uint64_t connectionId,
                             const OpenSessionRequest& request, Session*& opened) {
  opened = nullptr;
  if (request.factor != WINBIO_TYPE_FINGERPRINT) {
    return WINBIO_E_UNSUPPORTED_FACTOR;
  }
  auto session = std::make_unique<Session>();
  session->flags = request.flags;
  const WINBIO_SESSION_FLAGS access = request.flags & 0xFFFF;
  const WINBIO_SESSION_FLAGS mode = request.flags & ~WINBIO_SESSION_FLAGS{0xFFFF};
  if ((access & ~(WINBIO_FLAG_RAW | WINBIO_FLAG_MAINTENANCE)) != 0) {
    return E_INVALIDARG;
  }
  if (access != 0) {
    if (const HRESULT allowed = Decide(caller, Action::kOpenPrivileged); allowed != S_OK) {
      return allowed;
    }
  }
  if (request.pool == WINBIO_POOL_SYSTEM) {
    if (mode != 0 || !request.units.empty() ||
        (request.database != DatabaseRef::kNone && request.database != DatabaseRef::kDefault)) {
      return E_INVALIDARG;
    }
  } else if (request.pool == WINBIO_POOL_PRIVATE) {
    if (const HRESULT chosen = ChoosePrivatePool(caller, *session, request); chosen != S_OK) {
      return chosen;
    }
  } else {
    return WINBIO_E_UNSUPPORTED_POOL_TYPE;
  }

  session->id = nextId_++;
  session->connection = connectionId;
  session->uid = caller.uid;
  session->admin = caller.admin;
  session->pid = caller.pid;
  if (::getrandom(session->token.data(), session->token.size(), 0) !=
      static_cast<ssize_t>(session->token.size())) {
    return E_FAIL;
  }
  opened = &state_.AddSession(std::move(session));
  for (Unit* unit : opened->units) {
    // An enrollment of the system pool on the unit would keep a reader that holds its unit
    // from the pool that now owns it.
    if (Session* enrolling = state_.FindSession(unit->enrollingSession)) {
      LoseEnrollmentUnit(*enrolling);
    }
    unit->heldBy = opened->id;
    scheduler_.LeavePool(*unit);
  }
  Log(LogLevel::kDebug, "session " + std::to_string(opened->id) + " opened by uid " +
                            std::to_string(caller.uid) + " on the " +
                            (opened->privatePool ? "private" : "system") + " pool");
  return S_OK;
}

void SessionManager::End(Session& session, const char* why) {
  const std::uint32_t id = session.id;
  scheduler_.Abort(session, why == nullptr, WINBIO_E_CANCELED);
  EndEnrollment(session);
  for (const auto& unit : state_.Units()) {
    if (unit->heldBy == id) {
      unit->heldBy = 0;
    }
    if (unit->lockedBy == id) {
      unit->lockedBy = 0;
    }
  }
  monitors_.EndOf(id);
  Log(LogLevel::kDebug, "session " + std::to_string(id) + " closed" +
                            (why != nullptr ? std::string(": ") + why : std::string()));
  state_.RemoveSession(id);
  scheduler_.PumpAll();  // a lock or a monitor may have kept a unit capturing
}

OperationReply SessionManager::LockUnit(Session& session, WINBIO_UNIT_ID unitId, bool lock) {
  Unit* unit = state_.PoolUnit(session, unitId);
  if (unit == nullptr) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (lock) {
    if ((unit->lockedBy != 0 && unit->lockedBy != session.id) ||
        scheduler_.LockRefused(session, *unit)) {
      return Failure(WINBIO_E_LOCK_VIOLATION);
    }
    unit->lockedBy = session.id;
    unit->lockBreakable = Decide({session.uid, session.admin}, Action::kHoldLock) != S_OK;
  } else {
    if (unit->lockedBy != session.id) {
      return Failure(WINBIO_E_INVALID_OPERATION);  // this session holds no lock on it
    }
    unit->lockedBy = 0;
  }
  scheduler_.Pump(*unit);
  OperationReply r;
  r.unitId = unit->id;
  return r;
}

}  // namespace wyn::service
