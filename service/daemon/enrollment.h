// Enrollment: one at a time per session and per unit. Begin names the finger and the unit;
// each capture must be a good one of the same finger as the first (a different finger is a
// merge failure); after kSampleHint good samples Commit stores the template in the pool's
// database: under the caller's account identity in the system pool, under a new GUID in a
// private pool. Commit and Discard end the enrollment, and so does the end of the session.
#pragma once

#include "service_state.h"

namespace wyn::service {

class SessionManager;
class CaptureScheduler;

// Ends the session's enrollment, if any, and frees its unit for another.
void EndEnrollment(Session& session);

class Enrollment {
 public:
  Enrollment(SessionManager& sessions, CaptureScheduler& scheduler);

  OperationReply Begin(Session& session, const EnrollBeginRequest& request);
  // Whether an enrollment capture may start; S_OK or the error to answer.
  HRESULT CanCapture(const Session& session) const;
  // Takes the capture of an enrollment capture into the reply.
  void TakeSample(Session& session, const SensorCapture& capture, OperationReply& r);
  OperationReply Commit(Session& session);
  OperationReply Discard(Session& session);
  OperationReply Select(Session& session, std::uint64_t selector);

 private:
  SessionManager& sessions_;
  CaptureScheduler& scheduler_;
};

}  // namespace wyn::service
