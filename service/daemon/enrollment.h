// Enrollment: one at a time per session and per unit. Begin names the finger and the unit; each
// capture is one sample for the unit's engine (which judges it: a bad or mismatched sample is a
// bad capture); once the unit has its samples (its sample hint) Commit stores the template in the
// pool's database: under the caller's account identity in the system pool, under a new GUID in a
// private pool. Commit and Discard end the enrollment, and so does the end of the session.
#pragma once

#include "service_state.h"

namespace wyn::service {

class CaptureScheduler;

// Ends the session's enrollment, if any, and frees its unit for another.
void EndEnrollment(Session& session);
// The unit of the session's enrollment left the session's pool (a private pool took it): the
// unit is freed for its new pool at once, and the enrollment stays open without it, so that its
// captures hear WINBIO_E_SENSOR_UNAVAILABLE, it cannot be committed, and it ends as any other.
void LoseEnrollmentUnit(Session& session);

class Enrollment {
 public:
  Enrollment(const ServiceState& state, CaptureScheduler& scheduler);

  OperationReply Begin(Session& session, const EnrollBeginRequest& request);
  // Whether an enrollment capture may start; S_OK or the error to answer.
  HRESULT CanCapture(const Session& session) const;
  OperationReply Commit(Session& session);
  OperationReply Discard(Session& session);
  OperationReply Select(Session& session, std::uint64_t selector);

 private:
  const ServiceState& state_;
  CaptureScheduler& scheduler_;
};

}  // namespace wyn::service
