#include "capture_scheduler.h"

#include "enrollment.h"

#include <algorithm>

#include <glib.h>

#include "callback_guard.h"
#include "loop_context.h"
#include "service_log.h"
#include "winbio_api.h"

namespace wyn::service {

CaptureScheduler::CaptureScheduler(ServiceState& state, OperationReplies& replies,
                                   EventMonitors& monitors, std::chrono::milliseconds lockTimeout,
                                   std::chrono::milliseconds enrollIdleTimeout)
    : lockTimeout_(lockTimeout),
      enrollIdleTimeout_(enrollIdleTimeout),
      state_(state),
      replies_(replies),
      monitors_(monitors) {}

CaptureScheduler::~CaptureScheduler() {
  if (lockTimer_ != 0) {
    RemoveSource(lockTimer_);
  }
  for (const auto& unit : state_.Units()) {
    if (unit->busy) {
      unit->adapters->Cancel();
      unit->busy = false;
    }
  }
}

void CaptureScheduler::Start(Session& session, Pending kind, std::uint16_t opcode,
                             std::uint32_t requestId) {
  std::vector<Unit*> units = kind == Pending::kEnrollCapture
                                 ? std::vector<Unit*>{session.enroll.unit}
                                 : state_.PoolUnits(session);
  session.pendingOpcode = opcode;
  session.pendingRequest = requestId;
  if (units.empty()) {
    replies_.Answer(session, Failure(WINBIO_E_SENSOR_UNAVAILABLE));
    return;
  }
  session.pending = kind;
  session.waitingSince = Clock::now();
  // Waiting everywhere first: which unit serves it may depend on where else it waits.
  for (Unit* unit : units) {
    unit->waiters.push_back(session.id);
  }
  for (Unit* unit : units) {
    Pump(*unit);
  }
}

void CaptureScheduler::PumpAll() {
  for (const auto& unit : state_.Units()) {
    Pump(*unit);
  }
}

void CaptureScheduler::LeavePool(Unit& unit) {
  const std::deque<std::uint32_t> waiters = std::move(unit.waiters);
  unit.waiters.clear();
  for (std::uint32_t id : waiters) {
    Session* session = state_.FindSession(id);
    if (session == nullptr || session->pending == Pending::kNone) {
      continue;
    }
    const auto& units = state_.Units();
    const bool waitsElsewhere = std::any_of(units.begin(), units.end(), [&](const auto& other) {
      return std::find(other->waiters.begin(), other->waiters.end(), id) != other->waiters.end();
    });
    if (!waitsElsewhere) {
      replies_.Answer(*session, Failure(WINBIO_E_SENSOR_UNAVAILABLE));
    }
  }
  Pump(unit);
}

int CaptureScheduler::OnLockTimer(void* data) {
  auto* self = static_cast<CaptureScheduler*>(data);
  self->lockTimer_ = 0;
  return Guarded("ending an overdue unit lock", G_SOURCE_REMOVE, [&] {
    self->PumpAll();
    return G_SOURCE_REMOVE;
  });
}

void CaptureScheduler::CheckLock(Unit& unit) {
  if (unit.lockedBy == 0 || !unit.lockBreakable) {
    return;
  }
  const Session* oldest = nullptr;
  for (std::uint32_t id : unit.waiters) {
    const Session* waiter = state_.FindSession(id);
    if (waiter != nullptr && waiter->id != unit.lockedBy &&
        (oldest == nullptr || waiter->waitingSince < oldest->waitingSince)) {
      oldest = waiter;
    }
  }
  if (oldest == nullptr) {
    return;
  }
  const Clock::time_point deadline = oldest->waitingSince + lockTimeout_;
  if (Clock::now() >= deadline) {
    const Session* holder = state_.FindSession(unit.lockedBy);
    Log(LogLevel::kWarning,
        "unit " + std::to_string(unit.id) + ": the lock of session " +
            std::to_string(unit.lockedBy) + " (uid " +
            (holder != nullptr ? std::to_string(holder->uid) : std::string("?")) +
            ") ended: session " + std::to_string(oldest->id) + " waited for the unit past " +
            std::to_string(lockTimeout_.count()) + " ms");
    unit.lockBrokenOf = unit.lockedBy;
    unit.lockBrokenAt = Clock::now();
    unit.lockedBy = 0;
    unit.lockBreakable = false;
    return;
  }
  WakeAt(deadline);
}

void CaptureScheduler::WakeAt(Clock::time_point deadline) {
  if (lockTimer_ != 0 && lockDeadline_ <= deadline) {
    return;
  }
  if (lockTimer_ != 0) {
    RemoveSource(lockTimer_);
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  lockDeadline_ = deadline;
  lockTimer_ = AddTimeout(static_cast<guint>(std::max<std::int64_t>(1, wait.count())),
                          &CaptureScheduler::OnLockTimer, this);
}

bool CaptureScheduler::CheckEnrollment(Unit& unit) {
  Session* enroller = state_.FindSession(unit.enrollingSession);
  if (enroller == nullptr || enroller->admin) {
    return false;
  }
  Clock::time_point deadline = enroller->enroll.lastCapture + enrollIdleTimeout_;
  std::string why = "no capture came for " + std::to_string(enrollIdleTimeout_.count()) + " ms";
  if (unit.adapters->EnrollmentHoldsUnit()) {
    for (std::uint32_t id : unit.waiters) {
      const Session* waiter = state_.FindSession(id);
      if (waiter != nullptr && waiter->id != enroller->id &&
          waiter->waitingSince + lockTimeout_ < deadline) {
        deadline = waiter->waitingSince + lockTimeout_;
        why = "session " + std::to_string(waiter->id) + " waited for the unit past " +
              std::to_string(lockTimeout_.count()) + " ms";
      }
    }
  }
  if (Clock::now() < deadline) {
    WakeAt(deadline);
    return false;
  }
  Log(LogLevel::kWarning, "unit " + std::to_string(unit.id) + ": the enrollment of session " +
                              std::to_string(enroller->id) + " (uid " +
                              std::to_string(enroller->uid) + ") was discarded: " + why);
  EndEnrollment(*enroller);
  if (enroller->pending == Pending::kEnrollCapture) {
    Abort(*enroller, true, WINBIO_E_CANCELED);
  }
  return true;
}

bool CaptureScheduler::LockRefused(const Session& session, const Unit& unit) const {
  if (unit.lockBrokenOf != session.id) {
    return false;
  }
  const bool othersWait = std::any_of(unit.waiters.begin(), unit.waiters.end(), [&](auto id) {
    const Session* waiter = state_.FindSession(id);
    return id != session.id && waiter != nullptr && waiter->pending != Pending::kNone;
  });
  return othersWait || Clock::now() < unit.lockBrokenAt + lockTimeout_;
}

namespace {

Purpose PurposeOf(Pending pending) {
  switch (pending) {
    case Pending::kIdentify:
      return Purpose::kIdentify;
    case Pending::kVerify:
      return Purpose::kVerify;
    case Pending::kEnrollCapture:
      return Purpose::kEnrollStage;
    case Pending::kCaptureSample:
      return Purpose::kCapture;
    case Pending::kLocate:
    case Pending::kNone:
      break;
  }
  return Purpose::kLocate;
}

}  // namespace

Session* CaptureScheduler::Target(const Unit& unit, const Foreground& foreground, bool& withheld) {
  const bool held = unit.enrollingSession != 0 && unit.adapters->EnrollmentHoldsUnit();
  std::vector<Session*> eligible;
  for (std::uint32_t id : unit.waiters) {
    Session* waiter = state_.FindSession(id);
    if (waiter == nullptr || !MayUse(*waiter, unit)) {
      continue;
    }
    // A unit that cannot serve the purpose (a reader gone, a capture from a reader without
    // images) answers only those who wait on no unit that can.
    const Purpose purpose = PurposeOf(waiter->pending);
    const auto& units = state_.Units();
    if (!unit.adapters->Serves(purpose) &&
        std::any_of(units.begin(), units.end(), [&](const auto& other) {
          return other.get() != &unit && other->adapters->Serves(purpose) &&
                 std::find(other->waiters.begin(), other->waiters.end(), id) !=
                     other->waiters.end();
        })) {
      continue;
    }
    if (held &&
        (waiter->id != unit.enrollingSession || waiter->pending != Pending::kEnrollCapture)) {
      continue;
    }
    eligible.push_back(waiter);
  }
  std::vector<Caller> callers;
  for (const Session* waiter : eligible) {
    callers.push_back(CallerOf(*waiter));
  }
  const std::size_t next = NextToTouch(callers, foreground);
  withheld = next == kNobody && !eligible.empty();
  return next == kNobody ? nullptr : eligible[next];
}

UnitResult CaptureScheduler::AsLearned(const Session& session, const Foreground& foreground,
                                       UnitResult result) {
  if (!result.match) {
    return result;
  }
  // A verify matches only the identity it named, so the matched template says it all.
  const TemplateRecord& match = *result.match;
  if (MayLearn(CallerOf(session), foreground, match.identity, match.ownerUid)) {
    return result;
  }
  // Someone else's finger: told as a touch that matched nobody.
  Log(LogLevel::kInfo, "session " + std::to_string(session.id) + " (uid " +
                           std::to_string(session.uid) +
                           ") was told no match: the touch was of another user's identity");
  UnitResult hidden;
  hidden.result = session.pending == Pending::kVerify ? WINBIO_E_NO_MATCH : WINBIO_E_UNKNOWN_ID;
  hidden.image = std::move(result.image);
  return hidden;
}

UnitRequest CaptureScheduler::RequestFor(const Session& session, const Unit& unit,
                                         const Monitor* monitor) const {
  UnitRequest request;
  request.purpose =
      monitor != nullptr ? EventMonitors::PurposeFor(*monitor) : PurposeOf(session.pending);
  if (Database* db = state_.DatabaseFor(session, unit)) {
    request.store = db->store.get();
  }
  if (request.purpose == Purpose::kVerify) {
    request.identity = session.verify.identity;
    request.subFactor = session.verify.subFactor;
  }
  return request;
}

void CaptureScheduler::Pump(Unit& unit) {
  // Waiters whose operation ended meanwhile leave the queue.
  std::erase_if(unit.waiters, [&](std::uint32_t id) {
    const Session* session = state_.FindSession(id);
    return session == nullptr || session->pending == Pending::kNone;
  });
  CheckLock(unit);
  if (CheckEnrollment(unit)) {
    Pump(unit);  // without the enrollment
    return;
  }
  const Foreground foreground = state_.ForegroundNow();
  bool withheld = false;
  Session* target = Target(unit, foreground, withheld);
  const bool held = unit.enrollingSession != 0 && unit.adapters->EnrollmentHoldsUnit();
  // A monitor waits for touches on a reader that is there (one that is gone answers at once),
  // and not for touches the focus rule keeps from operations that wait.
  const Monitor* monitor = target == nullptr && !held && !withheld && unit.adapters->Present()
                               ? monitors_.For(unit, foreground)
                               : nullptr;
  Session* serve = target != nullptr    ? target
                   : monitor != nullptr ? state_.FindSession(monitor->session)
                                        : nullptr;
  const bool servingMonitor = target == nullptr;
  Purpose purpose = Purpose::kLocate;
  UnitRequest request;
  if (serve != nullptr) {
    request = RequestFor(*serve, unit, servingMonitor ? monitor : nullptr);
    purpose = request.purpose;
  }
  if (unit.busy && (serve == nullptr || serve->id != unit.serving ||
                    servingMonitor != unit.servingMonitor || purpose != unit.servingPurpose)) {
    unit.adapters->Cancel();
    unit.busy = false;
  }
  if (!unit.busy && serve != nullptr) {
    unit.busy = true;
    unit.serving = serve->id;
    unit.servingMonitor = servingMonitor;
    unit.servingPurpose = purpose;
    unit.adapters->Begin(
        request, [this, id = unit.id](UnitResult result) { OnDone(id, std::move(result)); });
  }
}

void CaptureScheduler::OnDone(WINBIO_UNIT_ID unitId, UnitResult result) {
  Unit* unit = state_.FindUnit(unitId);
  if (unit == nullptr) {
    return;
  }
  unit->busy = false;
  Session* session = state_.FindSession(unit->serving);
  if (unit->servingMonitor) {
    if (session != nullptr) {
      monitors_.Report(session->id, *unit, AsLearned(*session, state_.ForegroundNow(), result));
    }
    Pump(*unit);
    return;
  }
  if (session == nullptr || session->pending == Pending::kNone || !MayUse(*session, *unit)) {
    Pump(*unit);
    return;
  }
  if (session->pending == Pending::kEnrollCapture) {
    session->enroll.lastCapture = Clock::now();
  }
  if (session->pending == Pending::kEnrollCapture && session->enroll.unit == unit) {
    EnrollState& enroll = session->enroll;
    enroll.lastResult = result.result;
    enroll.lastReject = result.result == WINBIO_E_BAD_CAPTURE ? result.rejectDetail : 0;
    enroll.goodSamples += result.result == S_OK || result.result == WINBIO_I_MORE_DATA ? 1 : 0;
    enroll.lastImage = result.image;  // empty when the unit gives none: no older image stays
  }
  // The session it ran for takes the result; it stops waiting on every other unit.
  for (const auto& other : state_.Units()) {
    std::erase(other->waiters, session->id);
  }
  replies_.Complete(*session, *unit, AsLearned(*session, state_.ForegroundNow(), result));
  PumpAll();
}

void CaptureScheduler::Abort(Session& session, bool reply, HRESULT result) {
  if (session.pending == Pending::kNone) {
    return;
  }
  session.pending = Pending::kNone;
  for (const auto& unit : state_.Units()) {
    std::erase(unit->waiters, session.id);
    Pump(*unit);
  }
  if (reply) {
    replies_.Answer(session, Failure(result));
  }
}

}  // namespace wyn::service
