#include "access_policy.h"

#include <algorithm>

#include "service_state.h"

namespace wyn::service {

namespace {

constexpr WINBIO_SESSION_FLAGS kAccessFlags = WINBIO_FLAG_RAW | WINBIO_FLAG_MAINTENANCE;

// Templates: an administrator, the account's own user, and only templates the caller enrolled.
HRESULT TemplatesOf(const Caller& caller, const Target& target) {
  if (caller.admin) {
    return S_OK;
  }
  if (target.identity != nullptr && target.identity->Type == WINBIO_ID_TYPE_SID &&
      !SameIdentity(*target.identity, UserSidIdentity(caller.uid))) {
    return E_ACCESSDENIED;
  }
  if (target.records != nullptr &&
      std::any_of(target.records->begin(), target.records->end(),
                  [&](const TemplateRecord& record) { return record.ownerUid != caller.uid; })) {
    return E_ACCESSDENIED;
  }
  return S_OK;
}

}  // namespace

HRESULT Decide(const Caller& caller, Action action, const Target& target) {
  switch (action) {
    case Action::kOpenPrivatePool:
      return !target.systemUnit || caller.admin ? S_OK : E_ACCESSDENIED;
    case Action::kOpenPrivileged:
    case Action::kHoldLock:
    case Action::kTakeFocus:
    case Action::kMoveTemplates:
    case Action::kScriptSensor:
      return caller.admin ? S_OK : E_ACCESSDENIED;
    case Action::kCaptureRaw:
      return (target.sessionFlags & WINBIO_FLAG_RAW) != 0 ? S_OK : E_ACCESSDENIED;
    case Action::kControlPrivileged:
      return caller.admin && (target.sessionFlags & kAccessFlags) != 0 ? S_OK : E_ACCESSDENIED;
    case Action::kUseSession:
      return caller.uid == target.ownerUid ? S_OK : E_HANDLE;
    case Action::kAskEnrolled:
      return caller.admin || (target.identity != nullptr &&
                              SameIdentity(*target.identity, UserSidIdentity(caller.uid)))
                 ? S_OK
                 : E_ACCESSDENIED;
    case Action::kListEnrollments:
    case Action::kDeleteTemplates:
      return TemplatesOf(caller, target);
  }
  return E_ACCESSDENIED;
}

Standing StandingOf(const Caller& caller, const Foreground& foreground) {
  if (foreground.focusPid != 0 && caller.pid == foreground.focusPid) {
    return Standing::kFocus;
  }
  if (caller.admin || std::find(foreground.activeUsers.begin(), foreground.activeUsers.end(),
                                caller.uid) != foreground.activeUsers.end()) {
    return Standing::kForeground;
  }
  return Standing::kOutsider;
}

std::size_t NextToTouch(std::span<const Caller> waiters, const Foreground& foreground) {
  if (waiters.empty()) {
    return kNobody;
  }
  std::size_t best = 0;
  Standing bestStanding = StandingOf(waiters[0], foreground);
  for (std::size_t i = 1; i < waiters.size(); ++i) {
    const Standing standing = StandingOf(waiters[i], foreground);
    if (standing > bestStanding) {
      best = i;
      bestStanding = standing;
    }
  }
  if (bestStanding != Standing::kOutsider || foreground.someoneAtSeat) {
    return best;
  }
  const bool oneUser = std::all_of(waiters.begin(), waiters.end(),
                                   [&](const Caller& c) { return c.uid == waiters[0].uid; });
  return oneUser ? 0 : kNobody;
}

bool MayLearn(const Caller& caller, const Foreground& foreground, const WINBIO_IDENTITY& identity,
              std::uint32_t ownerUid) {
  if (StandingOf(caller, foreground) != Standing::kOutsider) {
    return true;
  }
  if (identity.Type == WINBIO_ID_TYPE_SID) {
    return SameIdentity(identity, UserSidIdentity(caller.uid));
  }
  return ownerUid == caller.uid;
}

}  // namespace wyn::service
