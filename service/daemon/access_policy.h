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
//    identities every template found must have been enrolled by the caller (E_ACCESSDENIED);
//  - focus (WinBioAcquireFocus, WinBioReleaseFocus): administrators, as the framework asks for
//    the system account (E_ACCESSDENIED);
//  - exporting a pool's templates or importing them (every identity's): administrators
//    (E_ACCESSDENIED).
//
// The focus rule: who takes a touch, who learns whose finger it was. The framework serves the
// sensor to the program in the foreground; here the foreground is the active session of a seat
// (systemd-logind), and a process may take focus explicitly. A caller's standing:
//    focus       its process holds focus (WinBioAcquireFocus, until released or it goes away)
//    foreground  an administrator, or the user of a seat's active session
//    outsider    anyone else
// Of the operations waiting on one unit (oldest first), the next touch goes to
//    - the oldest of the highest standing present, when that is focus or foreground: an
//      outsider takes no touch while a focus or foreground caller's operation waits;
//    - with only outsiders waiting and someone at a seat: the oldest;
//    - with only outsiders waiting and nobody at a seat (no seat manager runs, as on a server
//      or in a container, or no seat has an active session): the oldest, but only when every
//      waiting operation is of its user; while two users' operations wait, neither takes a
//      touch, since the service cannot tell whose finger it is.
// What a caller learns from a touch (an identify's identity, a verify's match, an event
// monitor's identity): focus and foreground callers everything; an outsider only identities of
// its own (its account, or templates it enrolled). Anyone else's is answered as no match.
//
//   caller      seat state                 waiting (oldest first)   touch goes to   learns
//   outsider A  B active                   A, B                     B               -
//   outsider A  B active                   A, C (outsider)          A               own only
//   outsider A  nobody at a seat           A, C (outsider)          nobody          -
//   outsider A  nobody at a seat           A, A                     first A         own only
//   admin       any                        A, admin                 admin           everything
//   focus pid   B active                   B, focus pid             focus pid       everything
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "template_store.h"

namespace wyn::service {

struct Caller {
  std::uint32_t uid = 0;
  bool admin = false;
  std::uint32_t pid = 0;  // the peer's process (0: unknown)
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
  kTakeFocus,          // WinBioAcquireFocus, WinBioReleaseFocus
  kMoveTemplates,      // export or import a pool's templates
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

// What the focus rule looks at: the seats (see seat_watch.h) and the process holding focus.
struct Foreground {
  bool someoneAtSeat = false;              // a seat manager runs and a seat has an active session
  std::vector<std::uint32_t> activeUsers;  // the users of the seats' active sessions
  std::uint32_t focusPid = 0;              // the process holding focus (0: none)
};

enum class Standing { kOutsider = 0, kForeground = 1, kFocus = 2 };

Standing StandingOf(const Caller& caller, const Foreground& foreground);

inline constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
// The waiting operation (by index into `waiters`, oldest first) that takes the next touch, or
// kNobody.
std::size_t NextToTouch(std::span<const Caller> waiters, const Foreground& foreground);

// Whether the caller may learn that a touch was of `identity`, whose template `ownerUid` enrolled.
bool MayLearn(const Caller& caller, const Foreground& foreground, const WINBIO_IDENTITY& identity,
              std::uint32_t ownerUid);

}  // namespace wyn::service
