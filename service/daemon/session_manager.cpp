#include "session_manager.h"

#include <sys/random.h>

#include <algorithm>

#include "capture_scheduler.h"
#include "connection_server.h"
#include "enrollment.h"
#include "service_log.h"
#include "template_databases.h"

namespace wyn::service {

SessionManager::SessionManager(CaptureScheduler& scheduler, TemplateDatabases& databases,
                               ConnectionServer& connections)
    : scheduler_(scheduler), databases_(databases), connections_(connections) {}

Session* SessionManager::Find(std::uint32_t id) const {
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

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
    Unit* unit = scheduler_.Find(id);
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
  session.database = wanted ? databases_.Find(*wanted) : nullptr;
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
  if (::getrandom(session->token.data(), session->token.size(), 0) !=
      static_cast<ssize_t>(session->token.size())) {
    return E_FAIL;
  }
  opened = session.get();
  sessions_.emplace(session->id, std::move(session));
  for (Unit* unit : opened->units) {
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
  for (const auto& unit : scheduler_.Units()) {
    if (unit->heldBy == id) {
      unit->heldBy = 0;
    }
    if (unit->lockedBy == id) {
      unit->lockedBy = 0;
    }
  }
  if (Connection* monitor = connections_.Find(session.monitorConnection)) {
    monitor->monitorOf = 0;
  }
  session.monitorConnection = 0;
  if (Connection* connection = connections_.Find(session.connection)) {
    connection->session = 0;
  }
  Log(LogLevel::kDebug, "session " + std::to_string(id) + " closed" +
                            (why != nullptr ? std::string(": ") + why : std::string()));
  sessions_.erase(id);
  scheduler_.PumpAll();  // a lock or a monitor may have kept a unit capturing
}

bool SessionManager::InPool(const Session& session, const Unit& unit) const {
  if (session.privatePool) {
    return unit.heldBy == session.id;
  }
  return unit.systemDatabase != nullptr && unit.heldBy == 0;
}

std::vector<Unit*> SessionManager::PoolUnits(const Session& session) const {
  std::vector<Unit*> units;
  for (const auto& unit : scheduler_.Units()) {
    if (InPool(session, *unit)) {
      units.push_back(unit.get());
    }
  }
  return units;
}

Database* SessionManager::DatabaseFor(const Session& session, const Unit& unit) const {
  return session.privatePool ? session.database : unit.systemDatabase;
}

OperationReply SessionManager::LockUnit(Session& session, WINBIO_UNIT_ID unitId, bool lock) {
  Unit* unit = scheduler_.Find(unitId);
  if (unit == nullptr || !InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (lock) {
    if (unit->lockedBy != 0 && unit->lockedBy != session.id) {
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
