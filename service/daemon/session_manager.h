// Sessions and pools. A session belongs to the connection that opened it (one per connection)
// and to that peer's user. A system-pool session uses every unit that serves the system pool and
// is not held by a private pool; a private-pool session holds the units it names, for itself,
// with the database its configuration names, until it closes. The manager checks what an open
// request asks for against the units' configurations, hands out session ids and tokens, keeps
// unit locks, and reclaims everything a session holds when it closes or its client goes away.
// Units a private pool takes leave the system pool at once: sessions that waited on them go on
// waiting on the pool's other units, or are answered WINBIO_E_SENSOR_UNAVAILABLE when none is
// left (as an operation started then would be). An enrollment on such a unit loses it
// (enrollment.h: LoseEnrollmentUnit), so it never keeps the pool's own reader from it.
#pragma once

#include <cstdint>

#include "access_policy.h"
#include "service_state.h"

namespace wyn::service {

class CaptureScheduler;
class EventMonitors;

class SessionManager {
 public:
  SessionManager(ServiceState& state, CaptureScheduler& scheduler, EventMonitors& monitors);

  // Opens a session for the caller on `connectionId`; S_OK with `opened`, or the error.
  HRESULT Open(const Caller& caller, std::uint64_t connectionId, const OpenSessionRequest& request,
               Session*& opened);
  // Ends a session: its pending operation (answered WINBIO_E_CANCELED when `why` is null, the
  // client closing it, else dropped with the client), enrollment, units, locks and monitor.
  void End(Session& session, const char* why);

  OperationReply LockUnit(Session& session, WINBIO_UNIT_ID unitId, bool lock);

 private:
  HRESULT ChoosePrivatePool(const Caller& caller, Session& session,
                            const OpenSessionRequest& request);

  ServiceState& state_;
  CaptureScheduler& scheduler_;
  EventMonitors& monitors_;
  std::uint32_t nextId_ = 1;
};

}  // namespace wyn::service
