// The replies of operations that wait (identify, verify, locate, enrollment capture, raw
// sample): a capture's result turned into the operation's reply, or an answer without one (an
// error, a cancel), sent to the connection of the session that asked, under the opcode and
// request id it asked with. Either ends the session's pending operation.
#pragma once

#include "request_link.h"
#include "service_state.h"

namespace wyn::service {

class OperationReplies {
 public:
  explicit OperationReplies(Outbox& outbox) : outbox_(outbox) {}

  // Answers the session's pending operation with `reply`.
  void Answer(Session& session, const OperationReply& reply);
  // The capture `unit` made for the session's pending operation.
  void Complete(Session& session, const Unit& unit, const UnitResult& result);

 private:
  Outbox& outbox_;
};

}  // namespace wyn::service
