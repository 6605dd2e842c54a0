// Who may do what: the one place the service decides whether a caller (the peer's user, and
// whether it administers the root) may perform an operation on a target. Every request handler
// asks here and answers with the error returned; nothing else in the service judges callers.
//
// Administrators are root and the owner of the machine root. The rules:
//  - opening a session with the raw or maintenance access flag, scripting a virtual sensor:
//    administrators (E_ACCESSDENIED);
//  - a private pool takes its units away from everyone else. On a unit that serves the system
//    pool (the sensor everyone signs in with) only an administrator may open one, as only an
//    administrator may configure one on the framework; on a unit outside the system pool anyone
//    may (E_ACCESSDENIED);
//  - a unit lock keeps other sessions waiting: an administrator's lasts until it is released; a
//    lock of anyone else ends once another session has waited for the unit past the lock
//    time-out (service_limits.h), so that no user can keep the sensor from everyone;
//  - raw capture and privileged control: the session must have been opened with the matching
//    flag, and privileged control also needs an administrator (E_ACCESSDENIED);
//  - another connection acting on a session (cancel, event monitor): its own user only
//    (E_HANDLE: a session of someone else looks like one that does not exist);
//  - enrolled templates (listing an identity's fingers, asking whether it has any, deleting
//    them): an administrator, or the identity's own user for account identities; for other
//    identities every template found must have been enrolled by the caller (E_ACCESSDENIED).
#pragma once

#include <cstdint>
#include <vector>

#include "template_store.h"

namespace wyn::service {

struct Caller {
  std::uint32_t uid = 0;
  bool admin = false;
};

enum class Action {
  kOpenPrivileged,     // open a session with the raw or maintenance access flag
  kOpenPrivatePool,    // take a unit into a private pool (target: whether it is a system unit)
  kHoldLock,           // keep a unit locked however long others wait
  kScriptSensor,       // queue touches on a virtual sensor
  kCaptureRaw,         // capture a raw sample (target: the session's flags)
  kControlPrivileged,  // privileged control of a unit (target: the session's flags)
  kUseSession,         // cancel or monitor a session (target: its owner)
  kListEnrollments,    // an identity's enrolled fingers (target: identity, records found)
  kAskEnrolled,        // whether an identity has enrolled (target: identity)
  kDeleteTemplates,    // target: identity, records found
};

struct Target {
  const WINBIO_IDENTITY* identity = nullptr;
  const std::vector<TemplateRecord>* records = nullptr;  // when already looked up
  WINBIO_SESSION_FLAGS sessionFlags = 0;
  std::uint32_t ownerUid = 0;
  bool systemUnit = false;
};

// S_OK when allowed, else the error the caller gets.
HRESULT Decide(const Caller& caller, Action action, const Target& target = {});

}  // namespace wyn::service
