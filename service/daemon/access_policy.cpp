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

}  // namespace wyn::service
