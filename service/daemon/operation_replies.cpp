#include "operation_replies.h"

#include "sample_record.h"

namespace wyn::service {

void OperationReplies::Answer(Session& session, const OperationReply& reply) {
  session.pending = Pending::kNone;
  Writer w;
  Encode(w, reply);
  outbox_.Send(session.connection, session.pendingOpcode, session.pendingRequest, w.Data());
}

void OperationReplies::Complete(Session& session, const Unit& unit, const UnitResult& result) {
  const Pending kind = session.pending;
  if (kind == Pending::kNone) {
    return;
  }
  OperationReply r;
  r.unitId = unit.id;
  r.result = result.result;
  if (result.result == WINBIO_E_BAD_CAPTURE || result.result == WINBIO_E_UNKNOWN_ID ||
      result.result == WINBIO_E_NO_MATCH) {
    r.rejectDetail = result.rejectDetail;
  }
  switch (kind) {
    case Pending::kLocate:
    case Pending::kEnrollCapture:
    case Pending::kNone:
      break;
    case Pending::kIdentify:
      if (result.result == S_OK && result.match) {
        r.identity = result.match->identity;
        r.subFactor = result.match->subFactor;
      }
      break;
    case Pending::kVerify:
      r.flag = result.result == S_OK;
      break;
    case Pending::kCaptureSample:
      if (result.result == S_OK) {
        r.bytes =
            BuildSample(result.image, session.capture.purpose, session.capture.flags, unit.id);
      }
      break;
  }
  Answer(session, r);
}

}  // namespace wyn::service
