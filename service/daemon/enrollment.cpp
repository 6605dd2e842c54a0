#include "enrollment.h"

#include "capture_scheduler.h"
#include "service_log.h"

namespace wyn::service {

bool ValidFinger(WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  return subFactor >= WINBIO_ANSI_381_POS_RH_THUMB &&
         subFactor <= WINBIO_ANSI_381_POS_LH_LITTLE_FINGER;
}

void EndEnrollment(Session& session) {
  if (session.enroll.unit != nullptr && session.enroll.unit->enrollingSession == session.id) {
    session.enroll.unit->enrollingSession = 0;
    session.enroll.unit->adapters->EnrollEnd();
  }
  session.enroll = {};
}

void LoseEnrollmentUnit(Session& session) {
  Unit* unit = session.enroll.unit;
  if (unit != nullptr && unit->enrollingSession == session.id) {
    unit->enrollingSession = 0;
    unit->adapters->EnrollEnd();
  }
  session.enroll.lastImage = {};  // what the unit saw is no longer this enrollment's to show
}

Enrollment::Enrollment(const ServiceState& state, CaptureScheduler& scheduler)
    : state_(state), scheduler_(scheduler) {}

OperationReply Enrollment::Begin(Session& session, const EnrollBeginRequest& request) {
  if (!ValidFinger(request.subFactor)) {
    return Failure(WINBIO_E_INVALID_SUBFACTOR);
  }
  Unit* unit = state_.PoolUnit(session, request.unitId);
  if (unit == nullptr) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (session.enroll.active || unit->enrollingSession != 0) {
    return Failure(WINBIO_E_ENROLLMENT_IN_PROGRESS);
  }
  Database* db = state_.DatabaseFor(session, *unit);
  if (db == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  session.enroll = {};
  session.enroll.active = true;
  session.enroll.unit = unit;
  session.enroll.subFactor = request.subFactor;
  session.enroll.lastCapture = Clock::now();
  unit->enrollingSession = session.id;
  unit->adapters->EnrollBegin(*db->store);
  scheduler_.Pump(*unit);  // a unit whose enrollment holds its reader serves only this session
  OperationReply r;
  r.unitId = unit->id;
  r.subFactor = request.subFactor;
  return r;
}

HRESULT Enrollment::CanCapture(const Session& session) const {
  if (!session.enroll.active) {
    return WINBIO_E_INVALID_OPERATION;
  }
  if (!state_.InPool(session, *session.enroll.unit)) {
    return WINBIO_E_SENSOR_UNAVAILABLE;
  }
  return S_OK;
}

OperationReply Enrollment::Commit(Session& session) {
  // An enrollment whose unit was taken from it has no samples of its own there any more.
  if (!session.enroll.active || session.enroll.unit->enrollingSession != session.id ||
      !session.enroll.unit->adapters->EnrollComplete()) {
    return Failure(WINBIO_E_INVALID_OPERATION);
  }
  Database* db = state_.DatabaseFor(session, *session.enroll.unit);
  if (db == nullptr) {
    Unit& unit = *session.enroll.unit;
    EndEnrollment(session);
    scheduler_.Pump(unit);
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  OperationReply r;
  if (session.privatePool) {
    r.identity.Type = WINBIO_ID_TYPE_GUID;
    r.identity.Value.TemplateGuid = RandomGuid();
  } else {
    r.identity = UserSidIdentity(session.uid);
  }
  r.subFactor = session.enroll.subFactor;
  r.unitId = session.enroll.unit->id;
  Unit& unit = *session.enroll.unit;
  const TemplateStore::StoreResult stored =
      unit.adapters->EnrollCommit(*db->store, r.identity, session.enroll.subFactor, session.uid);
  EndEnrollment(session);
  scheduler_.Pump(unit);
  switch (stored) {
    case TemplateStore::StoreResult::kNew:
      r.flag = true;
      break;
    case TemplateStore::StoreResult::kUpdated:
      r.flag = false;
      break;
    case TemplateStore::StoreResult::kDuplicate:
      return Failure(WINBIO_E_DUPLICATE_TEMPLATE);
    case TemplateStore::StoreResult::kFailed:
      return Failure(WINBIO_E_DATABASE_WRITE_ERROR);
  }
  Log(LogLevel::kDebug, "session " + std::to_string(session.id) + " enrolled a " +
                            (r.flag ? "new" : "replacement") + " template");
  return r;
}

OperationReply Enrollment::Discard(Session& session) {
  if (!session.enroll.active) {
    return Failure(WINBIO_E_INVALID_OPERATION);
  }
  Unit& unit = *session.enroll.unit;
  EndEnrollment(session);
  scheduler_.Pump(unit);
  return Failure(S_OK);
}

OperationReply Enrollment::Select(Session& session, std::uint64_t selector) {
  if (!session.enroll.active) {
    return Failure(WINBIO_E_INVALID_OPERATION);
  }
  session.enroll.selector = selector;
  return Failure(S_OK);
}

}  // namespace wyn::service
