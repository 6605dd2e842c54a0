// Request dispatch: decodes each request frame, asks the access policy, hands the request to the
// part that serves it (sessions, captures, enrollment, databases) and sends the reply. It also
// turns captures into the replies of the operations that waited for them (identify, verify,
// locate, enrollment capture, raw sample) and into event-monitor events.
#pragma once

#include <cstdint>

#include "connection_server.h"
#include "service_state.h"

namespace wyn::service {

class CaptureScheduler;
class Enrollment;
class SessionManager;
class TemplateDatabases;

class RequestDispatch {
 public:
  RequestDispatch(ConnectionServer& connections, SessionManager& sessions,
                  CaptureScheduler& scheduler, TemplateDatabases& databases,
                  Enrollment& enrollment);

  // False when the request is malformed (the connection is then closed).
  bool Handle(Connection& connection, const Frame& frame);
  // A connection goes away: its session ends, its event monitor stops.
  void Closed(Connection& connection);
  // A capture for a waiting session, and one nobody waited for.
  void Complete(Session& session, Unit& unit, const UnitResult& result);
  void ReportUnclaimed(Session& session, Unit& unit, const UnitResult& result);
  // Answers the session's pending operation.
  void Answer(Session& session, const OperationReply& reply);

 private:
  void SendResult(Connection& connection, const Frame& frame, HRESULT result);
  void SendOperation(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
                     const OperationReply& reply);
  void HandleEnum(Connection& connection, const Frame& frame);
  void HandleOpen(Connection& connection, const Frame& frame);
  void HandleClose(Connection& connection, const Frame& frame);
  void HandleCancel(Connection& connection, const Frame& frame);
  void HandleTouch(Connection& connection, const Frame& frame);
  // The database an identify or verify waiting on `unit` matches against; null for any other
  // wait, or none.
  TemplateStore* MatchingStore(const Unit& unit) const;
  // The unit a touch of `touch` goes to among those waiting: one that can tell it holds the
  // finger's template first, then one that cannot tell, the lowest id first; null when none waits.
  Unit* WaitingUnitFor(const TouchRequest& touch);
  // For a touch `unit` takes: the first unit of another kind through which the operation's
  // database knows the finger, when `unit` itself cannot match it; 0 otherwise.
  WINBIO_UNIT_ID KnownElsewhere(Unit& unit, const TouchRequest& touch);
  void HandleRegisterMonitor(Connection& connection, const Frame& frame);
  void HandleEnrolledFactors(Connection& connection, const Frame& frame);
  void HandleSessionOp(Connection& connection, Session& session, const Frame& frame);
  OperationReply DeleteTemplate(Connection& connection, Session& session,
                                const DeleteTemplateRequest& request);
  OperationReply EnumEnrollments(Connection& connection, Session& session,
                                 const EnumEnrollmentsRequest& request);
  OperationReply GetProperty(Session& session, const GetPropertyRequest& request);
  OperationReply SetProperty(Session& session, const SetPropertyRequest& request);
  OperationReply ControlUnit(Session& session, const ControlUnitRequest& request);

  ConnectionServer& connections_;
  SessionManager& sessions_;
  CaptureScheduler& scheduler_;
  TemplateDatabases& databases_;
  Enrollment& enrollment_;
};

}  // namespace wyn::service
