// Request dispatch: one table row per operation names how its payload decodes and which handler
// serves it. Each request is decoded once, by its row; a payload that does not decode (or an
// operation the table does not have) is malformed and closes the connection. Operations on a
// session are answered E_HANDLE without the connection's session and WINBIO_E_SESSION_BUSY while
// it has an operation pending, before their handler runs. Handlers ask the access policy, hand
// the request to the part that serves it (sessions, the capture scheduler, enrollment, event
// monitors, the databases) and send the reply; operations that wait for a capture are answered
// later, by the scheduler (operation_replies.h).
//
// Dispatch keeps nothing in the connection records: the session opened on a connection and the
// monitor carried on one are the state's and the monitors', and touches waiting for their
// outcome are counted here, by connection.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "request_link.h"
#include "service_state.h"

namespace wyn::service {

class CaptureScheduler;
class Enrollment;
class EventMonitors;
class SessionManager;

class RequestDispatch : public RequestHandler {
 public:
  RequestDispatch(ServiceState& state, Outbox& outbox, SessionManager& sessions,
                  CaptureScheduler& scheduler, EventMonitors& monitors, Enrollment& enrollment);

  bool OnRequest(std::uint64_t connection, const Caller& caller, const Frame& frame) override;
  // A connection goes away: its session ends, its event monitor stops.
  void OnClosed(std::uint64_t connection) override;
  bool InUse(std::uint64_t connection) const override;

 private:
  // What a handler knows of the request it serves.
  struct Request {
    std::uint64_t connection = 0;
    Caller caller;
    std::uint16_t opcode = 0;
    std::uint32_t requestId = 0;
    Session* session = nullptr;  // operations on a session: the connection's, idle
  };
  struct Empty {};
  enum class Scope { kConnection, kSession };
  struct Route {
    Op op;
    // Decodes the payload and serves it; false when it does not decode.
    bool (*serve)(RequestDispatch& self, Request& request, std::span<const std::uint8_t> payload);
  };
  template <class Payload, std::optional<Payload> (*Decode)(std::span<const std::uint8_t>),
            Scope scope, void (RequestDispatch::*Handler)(const Request&, const Payload&)>
  static bool Serve(RequestDispatch& self, Request& request, std::span<const std::uint8_t> payload);
  static std::optional<Empty> DecodeNothing(std::span<const std::uint8_t> payload);
  static const Route* RouteOf(std::uint16_t opcode);
  // Whether the connection's session may take an operation; answers the request when not.
  bool SessionReady(Request& request);

  void SendResult(const Request& request, HRESULT result);
  void Reply(const Request& request, const OperationReply& reply);
  void Send(const Request& request, const std::vector<std::uint8_t>& payload);

  void Ping(const Request& request, const Empty&);
  void Focus(const Request& request, const Empty&);
  void Enum(const Request& request, const WINBIO_BIOMETRIC_TYPE& factor);
  void Open(const Request& request, const OpenSessionRequest& open);
  void Close(const Request& request, const Empty&);
  void Cancel(const Request& request, const CancelRequest& cancel);
  void Touch(const Request& request, const TouchRequest& touch);
  // A pool's templates out to, or in from, a passphrase-sealed file (template_export.h); run on
  // the service's loop against the store the units use, so their galleries see the change.
  void ExportTemplates(const Request& request, const ExportTemplatesRequest& out);
  void ImportTemplates(const Request& request, const ImportTemplatesRequest& in);
  void RegisterMonitor(const Request& request, const RegisterMonitorRequest& monitor);
  void EnrolledFactors(const Request& request, const WINBIO_IDENTITY& identity);
  void Identify(const Request& request, const Empty&);
  void Locate(const Request& request, const Empty&);
  void Verify(const Request& request, const VerifyRequest& verify);
  void CaptureSample(const Request& request, const CaptureSampleRequest& capture);
  void EnrollBegin(const Request& request, const EnrollBeginRequest& begin);
  void EnrollCapture(const Request& request, const Empty&);
  void EnrollCommit(const Request& request, const Empty&);
  void EnrollDiscard(const Request& request, const Empty&);
  void EnrollSelect(const Request& request, const std::uint64_t& selector);
  void Lock(const Request& request, const std::uint32_t& unitId);
  void Unlock(const Request& request, const std::uint32_t& unitId);
  void DeleteTemplate(const Request& request, const DeleteTemplateRequest& remove);
  void EnumEnrollments(const Request& request, const EnumEnrollmentsRequest& list);
  void GetProperty(const Request& request, const GetPropertyRequest& get);
  void SetProperty(const Request& request, const SetPropertyRequest& set);
  void ControlUnit(const Request& request, const ControlUnitRequest& control);
  // The replies of the operations above that need more than a line.
  OperationReply DeletionOf(const Request& request, const DeleteTemplateRequest& remove);
  OperationReply EnrollmentsOf(const Request& request, const EnumEnrollmentsRequest& list);
  OperationReply ControlOf(const Request& request, const ControlUnitRequest& control);
  OperationReply ReadProperty(const Session& session, const GetPropertyRequest& get) const;
  // WBIO_CONTROL_LAST_ENROLL_SAMPLE: the image of the session's last enrollment capture on
  // `unit`, as a raw sample of at most `capacity` bytes.
  OperationReply LastEnrollSample(const Session& session, const Unit& unit,
                                  std::uint32_t capacity) const;

  // The database an identify or verify waiting on `unit` matches against; null for any other
  // wait, or none.
  TemplateStore* MatchingStore(const Unit& unit) const;
  // The unit a touch of `touch` goes to among those waiting: one that can tell it holds the
  // finger's template first, then one that cannot tell, the lowest id first; null when none waits.
  Unit* WaitingUnitFor(const TouchRequest& touch);
  // For a touch `unit` takes: the first unit of another kind through which the operation's
  // database knows the finger, when `unit` itself cannot match it; 0 otherwise.
  WINBIO_UNIT_ID KnownElsewhere(Unit& unit, const TouchRequest& touch);

  ServiceState& state_;
  Outbox& outbox_;
  SessionManager& sessions_;
  CaptureScheduler& scheduler_;
  EventMonitors& monitors_;
  Enrollment& enrollment_;
  std::map<std::uint64_t, std::uint32_t> touchesWaiting_;  // by connection
};

}  // namespace wyn::service
