#include "service_state.h"

#include <algorithm>

#include "service_log.h"
#include "template_databases.h"
#include "wyn/platform.h"

namespace wyn::service {

ServiceState::ServiceState(const TemplateDatabases& databases) : databases_(databases) {}

ServiceState::~ServiceState() = default;

Foreground ServiceState::ForegroundNow() const {
  Foreground foreground;
  if (seats_) {
    SeatState seats = seats_->Now();
    foreground.someoneAtSeat = seats.seatManager && !seats.activeUsers.empty();
    foreground.activeUsers = std::move(seats.activeUsers);
  }
  foreground.focusPid = focusPid_;
  return foreground;
}

bool ServiceState::TakeFocus(std::uint64_t connection, std::uint32_t pid) {
  const bool changed = focusPid_ != pid;
  focusPid_ = pid;
  focusConnection_ = connection;
  return changed;
}

bool ServiceState::ReleaseFocus(std::uint32_t pid) {
  if (focusPid_ == 0 || focusPid_ != pid) {
    return false;
  }
  focusPid_ = 0;
  focusConnection_ = 0;
  return true;
}

bool ServiceState::ConnectionGone(std::uint64_t connection) {
  return HoldsFocus(connection) && ReleaseFocus(focusPid_);
}

void ServiceState::LoadUnits(const ServiceConfig& config,
                             const std::vector<UnitBackend*>& backends) {
  for (const DeviceConfig& device : config.devices) {
    const std::string name = platform::ToUtf8(device.instanceId);
    const auto backend = std::find_if(backends.begin(), backends.end(), [&](UnitBackend* b) {
      return device.backend == platform::FromUtf8(std::string(b->Name()));
    });
    if (backend == backends.end()) {
      Log(LogLevel::kWarning, "device " + name + " names an unknown sensor backend '" +
                                  platform::ToUtf8(device.backend) + "'; skipped");
      continue;
    }
    auto unit = std::make_unique<Unit>();
    unit->adapters = (*backend)->Open(UnitAddress{
        device.instanceId, platform::ToUtf8(device.driver), platform::ToUtf8(device.deviceId)});
    if (!unit->adapters) {
      Log(LogLevel::kWarning, "device " + name + " cannot be opened; skipped");
      continue;
    }
    unit->id = static_cast<WINBIO_UNIT_ID>(units_.size() + 1);
    unit->config = device;
    for (const SensorConfiguration& c : device.configurations) {
      if (!c.systemSensor) {
        continue;
      }
      unit->systemDatabase = databases_.Find(c.databaseId);
      if (unit->systemDatabase != nullptr && unit->systemDatabase->store) {
        unit->adapters->Prepare(*unit->systemDatabase->store);
      }
      if (unit->systemDatabase == nullptr) {
        Log(LogLevel::kWarning, "device " + name + ": its system database " +
                                    platform::ToUtf8(GUIDToText(c.databaseId)) +
                                    " is not available");
      }
      break;
    }
    units_.push_back(std::move(unit));
  }
}

Database* ServiceState::FindDatabase(const WINBIO_GUID& id) const {
  return databases_.Find(id);
}

Unit* ServiceState::FindUnit(WINBIO_UNIT_ID id) const {
  if (id == 0 || id > units_.size()) {
    return nullptr;
  }
  return units_[id - 1].get();
}

Session& ServiceState::AddSession(std::unique_ptr<Session> session) {
  Session& added = *session;
  byConnection_[added.connection] = added.id;
  sessions_.emplace(added.id, std::move(session));
  return added;
}

Session* ServiceState::FindSession(std::uint32_t id) const {
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

Session* ServiceState::SessionOn(std::uint64_t connection) const {
  const auto it = byConnection_.find(connection);
  return it == byConnection_.end() ? nullptr : FindSession(it->second);
}

void ServiceState::RemoveSession(std::uint32_t id) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    return;
  }
  if (const auto on = byConnection_.find(it->second->connection);
      on != byConnection_.end() && on->second == id) {
    byConnection_.erase(on);
  }
  sessions_.erase(it);
}

bool ServiceState::InPool(const Session& session, const Unit& unit) const {
  if (session.privatePool) {
    return unit.heldBy == session.id;
  }
  return unit.systemDatabase != nullptr && unit.heldBy == 0;
}

Unit* ServiceState::PoolUnit(const Session& session, WINBIO_UNIT_ID id) const {
  Unit* unit = FindUnit(id);
  return unit != nullptr && InPool(session, *unit) ? unit : nullptr;
}

std::vector<Unit*> ServiceState::PoolUnits(const Session& session) const {
  std::vector<Unit*> units;
  for (const auto& unit : units_) {
    if (InPool(session, *unit)) {
      units.push_back(unit.get());
    }
  }
  return units;
}

Database* ServiceState::DatabaseFor(const Session& session, const Unit& unit) const {
  return session.privatePool ? session.database : unit.systemDatabase;
}

}  // namespace wyn::service
