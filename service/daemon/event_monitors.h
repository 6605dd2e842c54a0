// Event monitors, all in one place. A session's event monitor listens on a connection of its own
// (opened by the session's user) for touches no operation took: while the session has no
// operation pending and nobody waits on a unit of its pool that it may use, the unit captures for
// the monitor, and what it captures is reported as an event (WINBIO_EVENT_FP_UNCLAIMED, or
// ..._UNCLAIMED_IDENTIFY with the identity found, and WINBIO_EVENT_ERROR when the reader failed),
// as the monitor's mask asks. One monitor per session and per connection; it ends with its
// session or its connection. Registering or ending one changes what units capture for: the
// caller pumps the scheduler afterwards.
#pragma once

#include <cstdint>
#include <map>

#include "request_link.h"
#include "service_state.h"

namespace wyn::service {

struct Monitor {
  std::uint32_t session = 0;
  std::uint64_t connection = 0;  // the connection the events go to
  WINBIO_EVENT_TYPE mask = 0;
};

class EventMonitors {
 public:
  EventMonitors(const ServiceState& state, Outbox& outbox);

  // Starts the session's monitor on `connection`: S_OK, E_INVALIDARG for an empty or unknown
  // mask, WINBIO_E_EVENT_MONITOR_ACTIVE when the session has one already.
  HRESULT Register(const Session& session, std::uint64_t connection, WINBIO_EVENT_TYPE mask);
  const Monitor* Of(std::uint32_t session) const;
  const Monitor* On(std::uint64_t connection) const;
  // Ends the session's monitor, or the one carried on `connection`; true when there was one.
  bool EndOf(std::uint32_t session);
  bool EndOn(std::uint64_t connection);

  // The monitor a capture of `unit` runs for when no operation waits on it: of the sessions with
  // nothing pending whose pool has the unit and whose lock allows it, the first (by id) of the
  // highest standing under the focus rule (access_policy.h).
  const Monitor* For(const Unit& unit, const Foreground& foreground) const;
  // What a unit captures for a monitor: an identify when it reports identities, else any touch.
  static Purpose PurposeFor(const Monitor& monitor);
  // Reports a capture that ran for the session's monitor (nothing when the monitor has gone).
  void Report(std::uint32_t session, const Unit& unit, const UnitResult& result);

 private:
  const ServiceState& state_;
  Outbox& outbox_;
  std::map<std::uint32_t, Monitor> monitors_;  // by session
};

}  // namespace wyn::service
