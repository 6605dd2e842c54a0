#include "event_monitors.h"

#include "winbio_api.h"

namespace wyn::service {

EventMonitors::EventMonitors(const ServiceState& state, Outbox& outbox)
    : state_(state), outbox_(outbox) {}

HRESULT EventMonitors::Register(const Session& session, std::uint64_t connection,
                                WINBIO_EVENT_TYPE mask) {
  constexpr WINBIO_EVENT_TYPE known =
      WINBIO_EVENT_FP_UNCLAIMED | WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY | WINBIO_EVENT_ERROR;
  if (mask == 0 || (mask & ~known) != 0) {
    return E_INVALIDARG;
  }
  if (monitors_.contains(session.id)) {
    return WINBIO_E_EVENT_MONITOR_ACTIVE;
  }
  monitors_[session.id] = Monitor{session.id, connection, mask};
  return S_OK;
}

const Monitor* EventMonitors::Of(std::uint32_t session) const {
  const auto it = monitors_.find(session);
  return it == monitors_.end() ? nullptr : &it->second;
}

const Monitor* EventMonitors::On(std::uint64_t connection) const {
  for (const auto& [session, monitor] : monitors_) {
    if (monitor.connection == connection) {
      return &monitor;
    }
  }
  return nullptr;
}

bool EventMonitors::EndOf(std::uint32_t session) {
  return monitors_.erase(session) != 0;
}

bool EventMonitors::EndOn(std::uint64_t connection) {
  const Monitor* monitor = On(connection);
  return monitor != nullptr && EndOf(monitor->session);
}

const Monitor* EventMonitors::For(const Unit& unit, const Foreground& foreground) const {
  const Monitor* best = nullptr;
  Standing bestStanding = Standing::kOutsider;
  for (const auto& [id, monitor] : monitors_) {
    const Session* session = state_.FindSession(id);
    if (session != nullptr && session->pending == Pending::kNone && state_.InPool(*session, unit) &&
        MayUse(*session, unit)) {
      const Standing standing = StandingOf(CallerOf(*session), foreground);
      if (best == nullptr || standing > bestStanding) {
        best = &monitor;
        bestStanding = standing;
      }
    }
  }
  return best;
}

Purpose EventMonitors::PurposeFor(const Monitor& monitor) {
  return (monitor.mask & WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY) != 0 ? Purpose::kIdentify
                                                                  : Purpose::kLocate;
}

void EventMonitors::Report(std::uint32_t session, const Unit& unit, const UnitResult& result) {
  const Monitor* monitor = Of(session);
  if (monitor == nullptr || !outbox_.Connected(monitor->connection)) {
    return;
  }
  const bool good = result.result != WINBIO_E_BAD_CAPTURE;
  EventMessage message;
  if (result.result == WINBIO_E_DEVICE_FAILURE) {
    if ((monitor->mask & WINBIO_EVENT_ERROR) == 0) {
      return;
    }
    message.event.Type = WINBIO_EVENT_ERROR;
    message.event.Parameters.Error.ErrorCode = result.result;
  } else if ((monitor->mask & WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY) != 0 && good) {
    message.event.Type = WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY;
    message.event.Parameters.UnclaimedIdentify.UnitId = unit.id;
    if (result.match) {
      message.event.Parameters.UnclaimedIdentify.Identity = result.match->identity;
      message.event.Parameters.UnclaimedIdentify.SubFactor = result.match->subFactor;
    }
  } else if ((monitor->mask & WINBIO_EVENT_FP_UNCLAIMED) != 0) {
    message.event.Type = WINBIO_EVENT_FP_UNCLAIMED;
    message.event.Parameters.Unclaimed.UnitId = unit.id;
    message.event.Parameters.Unclaimed.RejectDetail = good ? 0 : result.rejectDetail;
  } else {
    return;  // a bad touch, and the monitor asked only for identified ones
  }
  Writer w;
  Encode(w, message);
  outbox_.Send(monitor->connection, static_cast<std::uint16_t>(Op::kEvent), 0, w.Data());
}

}  // namespace wyn::service
