#include "request_dispatch.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "access_policy.h"
#include "capture_scheduler.h"
#include "enrollment.h"
#include "sample_record.h"
#include "session_manager.h"
#include "template_databases.h"
#include "winbio_api.h"

namespace wyn::service {

namespace {

bool SameToken(const CancelToken& a, const CancelToken& b) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned>(a[i] ^ b[i]);
  }
  return diff == 0;
}

template <class T>
std::vector<std::uint8_t> Bytes(const T* data, std::size_t count) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(first, first + count * sizeof(T));
}

Caller CallerOf(const Connection& connection) {
  return Caller{connection.uid, connection.admin};
}

}  // namespace

RequestDispatch::RequestDispatch(ConnectionServer& connections, SessionManager& sessions,
                                 CaptureScheduler& scheduler, TemplateDatabases& databases,
                                 Enrollment& enrollment)
    : connections_(connections),
      sessions_(sessions),
      scheduler_(scheduler),
      databases_(databases),
      enrollment_(enrollment) {}

void RequestDispatch::SendResult(Connection& connection, const Frame& frame, HRESULT result) {
  Writer w;
  w.I32(result);
  connections_.Send(connection, frame.opcode, frame.requestId, w.Data());
}

void RequestDispatch::SendOperation(Connection& connection, std::uint16_t opcode,
                                    std::uint32_t requestId, const OperationReply& reply) {
  Writer w;
  Encode(w, reply);
  connections_.Send(connection, opcode, requestId, w.Data());
}

void RequestDispatch::Answer(Session& session, const OperationReply& reply) {
  if (Connection* connection = connections_.Find(session.connection)) {
    SendOperation(*connection, session.pendingOpcode, session.pendingRequest, reply);
  }
}

bool RequestDispatch::Handle(Connection& connection, const Frame& frame) {
  if (!RequestPayloadValid(frame.opcode, frame.payload)) {
    return false;
  }
  switch (static_cast<Op>(frame.opcode)) {
    case Op::kPing: {
      Writer w;
      Encode(w, PingReply{S_OK, static_cast<std::uint32_t>(::getpid()),
                          static_cast<std::uint32_t>(scheduler_.Count()),
                          static_cast<std::uint32_t>(databases_.Count())});
      connections_.Send(connection, frame.opcode, frame.requestId, w.Data());
      return true;
    }
    case Op::kEnumServiceProviders:
    case Op::kEnumBiometricUnits:
    case Op::kEnumDatabases:
      HandleEnum(connection, frame);
      return true;
    case Op::kOpenSession:
      HandleOpen(connection, frame);
      return true;
    case Op::kCancel:
      HandleCancel(connection, frame);
      return true;
    case Op::kTouch:
      HandleTouch(connection, frame);
      return true;
    case Op::kCloseSession:
      HandleClose(connection, frame);
      return true;
    case Op::kRegisterMonitor:
      HandleRegisterMonitor(connection, frame);
      return true;
    case Op::kEnrolledFactors:
      HandleEnrolledFactors(connection, frame);
      return true;
    default:
      break;
  }
  Session* session = sessions_.Find(connection.session);
  if (session == nullptr) {
    SendOperation(connection, frame.opcode, frame.requestId, Failure(E_HANDLE));
    return true;
  }
  HandleSessionOp(connection, *session, frame);
  return true;
}

void RequestDispatch::Closed(Connection& connection) {
  if (Session* session = sessions_.Find(connection.session)) {
    sessions_.End(*session, "its client went away");
  }
  if (connection.monitorOf != 0) {
    Session* session = sessions_.Find(connection.monitorOf);
    if (session != nullptr && session->monitorConnection == connection.id) {
      session->monitorConnection = 0;
      session->monitorMask = 0;
      scheduler_.PumpAll();
    }
  }
}

void RequestDispatch::HandleEnum(Connection& connection, const Frame& frame) {
  const WINBIO_BIOMETRIC_TYPE factor = *DecodeFactor(frame.payload);
  const HRESULT result =
      (factor & WINBIO_TYPE_FINGERPRINT) != 0 ? S_OK : WINBIO_E_UNSUPPORTED_FACTOR;
  std::vector<std::uint8_t> payload;
  switch (static_cast<Op>(frame.opcode)) {
    case Op::kEnumServiceProviders: {
      std::vector<WINBIO_BSP_SCHEMA> providers(result == S_OK ? 1 : 0);
      for (WINBIO_BSP_SCHEMA& p : providers) {
        p.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        p.BspId = {0x3A1D2E47, 0x5C3B, 0x4E60, {0x9B, 0x21, 0x57, 0x79, 0x6E, 0x42, 0x69, 0x6F}};
        TextToWinBioString(p.Description, u"wynBiometrics fingerprint service provider");
        TextToWinBioString(p.Vendor, u"Wynetic");
        p.Version = {1, 0};
      }
      payload = EncodeRecords(result, providers);
      break;
    }
    case Op::kEnumBiometricUnits: {
      std::vector<WINBIO_UNIT_SCHEMA> schemas;
      for (const auto& unit : scheduler_.Units()) {
        if (result != S_OK) {
          break;
        }
        WINBIO_UNIT_SCHEMA s{};
        s.UnitId = unit->id;
        s.PoolType = unit->systemDatabase != nullptr ? WINBIO_POOL_SYSTEM
                     : unit->heldBy != 0             ? WINBIO_POOL_PRIVATE
                                                     : WINBIO_POOL_UNASSIGNED;
        s.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        s.SensorSubType = WINBIO_FP_SENSOR_SUBTYPE_TOUCH;
        s.Capabilities = 0x0F;  // sensor, matching, database, processing
        TextToWinBioString(s.DeviceInstanceId, unit->config.instanceId);
        TextToWinBioString(s.Description, unit->config.description);
        TextToWinBioString(s.Manufacturer, unit->config.manufacturer);
        TextToWinBioString(s.Model, unit->config.model);
        TextToWinBioString(s.SerialNumber, unit->config.serialNumber);
        s.FirmwareVersion = {1, 0};
        schemas.push_back(s);
      }
      payload = EncodeRecords(result, schemas);
      break;
    }
    default: {
      std::vector<WINBIO_STORAGE_SCHEMA> schemas;
      for (const auto& db : databases_.All()) {
        if (result != S_OK) {
          break;
        }
        WINBIO_STORAGE_SCHEMA s{};
        s.BiometricFactor = db->config.biometricType;
        s.DatabaseId = db->config.id;
        s.DataFormat = db->config.format;
        s.Attributes = db->config.attributes;
        TextToWinBioString(s.FilePath, db->filePath);
        TextToWinBioString(s.ConnectionString, db->config.connectionString);
        schemas.push_back(s);
      }
      payload = EncodeRecords(result, schemas);
      break;
    }
  }
  connections_.Send(connection, frame.opcode, frame.requestId, payload);
}

void RequestDispatch::HandleOpen(Connection& connection, const Frame& frame) {
  if (connection.session != 0) {
    return SendResult(connection, frame, WINBIO_E_INVALID_OPERATION);  // one per connection
  }
  Session* session = nullptr;
  const HRESULT result = sessions_.Open(CallerOf(connection), connection.id,
                                        *DecodeOpenSession(frame.payload), session);
  if (result != S_OK) {
    return SendResult(connection, frame, result);
  }
  connection.session = session->id;
  Writer w;
  Encode(w, OpenSessionReply{session->id, session->token});
  connections_.Send(connection, frame.opcode, frame.requestId, w.Data());
}

void RequestDispatch::HandleClose(Connection& connection, const Frame& frame) {
  Session* session = sessions_.Find(connection.session);
  if (session == nullptr) {
    return SendResult(connection, frame, E_HANDLE);
  }
  sessions_.End(*session, nullptr);
  SendResult(connection, frame, S_OK);
}

void RequestDispatch::HandleCancel(Connection& connection, const Frame& frame) {
  const CancelRequest request = *DecodeCancel(frame.payload);
  Session* session = sessions_.Find(request.sessionId);
  // Only the session's own user, holding its token, may cancel it; anything else looks like a
  // session that does not exist.
  if (session == nullptr || !SameToken(session->token, request.token)) {
    return SendResult(connection, frame, E_HANDLE);
  }
  if (const HRESULT allowed =
          Decide(CallerOf(connection), Action::kUseSession, {.ownerUid = session->uid});
      allowed != S_OK) {
    return SendResult(connection, frame, allowed);
  }
  if (session->pending != Pending::kNone) {
    scheduler_.Abort(*session, true, WINBIO_E_CANCELED);
  }
  SendResult(connection, frame, S_OK);
}

void RequestDispatch::HandleTouch(Connection& connection, const Frame& frame) {
  const TouchRequest touch = *DecodeTouch(frame.payload);
  if (const HRESULT allowed = Decide(CallerOf(connection), Action::kScriptSensor);
      allowed != S_OK) {
    return SendResult(connection, frame, allowed);
  }
  // Unit 0 is whichever virtual unit a capture waits on now, as a person touches the reader that
  // asks for a finger; with none waiting there is nothing to touch.
  Unit* unit = nullptr;
  if (touch.unitId == 0) {
    unit = WaitingUnitFor(touch);
    if (unit == nullptr) {
      return SendResult(connection, frame, WINBIO_E_NO_CAPTURE_DATA);
    }
  } else {
    unit = scheduler_.Find(touch.unitId);
  }
  if (unit == nullptr) {
    return SendResult(connection, frame, WINBIO_E_INVALID_UNIT);
  }
  TouchSensor* sensor = unit->adapters->Touch();
  if (sensor == nullptr) {
    return SendResult(connection, frame, E_INVALIDARG);
  }
  // The reply waits for the touch's outcome: taken by a capture, or refused (nothing took it
  // while it was held; WINBIO_E_NO_CAPTURE_DATA), so the sender learns whether it counted.
  // A taken touch's reply names its unit, and a unit of another kind that knows the finger: the
  // operation that took it is known only now (a held touch may wait for one).
  const std::uint64_t id = connection.id;
  auto answer = [this, id, unitId = unit->id, touch = touch,
                 frame = Frame{frame.opcode, frame.requestId, {}}](bool taken) {
    if (Connection* c = connections_.Find(id)) {
      --c->waits;
      TouchReply reply{taken ? S_OK : WINBIO_E_NO_CAPTURE_DATA, unitId, 0};
      if (Unit* taker = scheduler_.Find(unitId); taken && taker != nullptr) {
        reply.knownOn = KnownElsewhere(*taker, touch);
      }
      Writer w;
      Encode(w, reply);
      connections_.Send(*c, frame.opcode, frame.requestId, w.Data());
    }
  };
  auto present = [this, id] { return connections_.Find(id) != nullptr; };
  if (!sensor->Touch(touch, touch.wait, std::move(answer), std::move(present))) {
    return SendResult(connection, frame, WINBIO_E_DEVICE_BUSY);
  }
  ++connection.waits;  // not idle while the touch waits to be taken
}

TemplateStore* RequestDispatch::MatchingStore(const Unit& unit) const {
  if (!unit.busy || unit.servingMonitor ||
      (unit.servingPurpose != Purpose::kIdentify && unit.servingPurpose != Purpose::kVerify)) {
    return nullptr;
  }
  const Session* session = sessions_.Find(unit.serving);
  Database* db = session != nullptr ? sessions_.DatabaseFor(*session, unit) : nullptr;
  return db != nullptr ? db->store.get() : nullptr;
}

Unit* RequestDispatch::WaitingUnitFor(const TouchRequest& touch) {
  // A finger enrolled on one kind of sensor matches only there: an identify waiting on a virtual
  // sensor and an image reader gets the touch where the finger's template is.
  Unit* best = nullptr;
  int bestRank = 3;
  for (WINBIO_UNIT_ID id = 1; Unit* candidate = scheduler_.Find(id); ++id) {
    TouchSensor* sensor = candidate->adapters->Touch();
    if (sensor == nullptr || !sensor->Waiting()) {
      continue;
    }
    int rank = 1;  // cannot tell
    if (TemplateStore* store = MatchingStore(*candidate); store != nullptr && !touch.bad) {
      if (const std::optional<bool> holds = candidate->adapters->Holds(*store, touch.fingerKey)) {
        rank = *holds ? 0 : 2;
      }
    }
    if (rank < bestRank) {
      best = candidate;
      bestRank = rank;
    }
  }
  return best;
}

WINBIO_UNIT_ID RequestDispatch::KnownElsewhere(Unit& unit, const TouchRequest& touch) {
  TemplateStore* store = MatchingStore(unit);
  if (store == nullptr || touch.bad || unit.adapters->Holds(*store, touch.fingerKey) == true) {
    return 0;
  }
  // The same database answers the same for every unit of one kind: a unit that says it holds
  // the finger is of another kind.
  for (WINBIO_UNIT_ID id = 1; Unit* other = scheduler_.Find(id); ++id) {
    if (other != &unit && other->adapters->Holds(*store, touch.fingerKey) == true) {
      return id;
    }
  }
  return 0;
}

void RequestDispatch::HandleRegisterMonitor(Connection& connection, const Frame& frame) {
  const RegisterMonitorRequest request = *DecodeRegisterMonitor(frame.payload);
  Session* session = sessions_.Find(request.sessionId);
  if (session == nullptr || !SameToken(session->token, request.token) ||
      Decide(CallerOf(connection), Action::kUseSession, {.ownerUid = session->uid}) != S_OK ||
      connection.session != 0 || connection.monitorOf != 0) {
    return SendResult(connection, frame, E_HANDLE);
  }
  constexpr WINBIO_EVENT_TYPE known =
      WINBIO_EVENT_FP_UNCLAIMED | WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY | WINBIO_EVENT_ERROR;
  if (request.mask == 0 || (request.mask & ~known) != 0) {
    return SendResult(connection, frame, E_INVALIDARG);
  }
  if (session->monitorConnection != 0) {
    return SendResult(connection, frame, WINBIO_E_EVENT_MONITOR_ACTIVE);
  }
  session->monitorConnection = connection.id;
  session->monitorMask = request.mask;
  connection.monitorOf = session->id;
  SendResult(connection, frame, S_OK);
  scheduler_.PumpAll();
}

void RequestDispatch::HandleEnrolledFactors(Connection& connection, const Frame& frame) {
  const WINBIO_IDENTITY identity = *DecodeIdentity(frame.payload);
  if (!CanonicalIdentity(identity)) {
    return SendOperation(connection, frame.opcode, frame.requestId, Failure(E_INVALIDARG));
  }
  // Whose fingers are enrolled is known only to that user and to administrators.
  if (const HRESULT allowed =
          Decide(CallerOf(connection), Action::kAskEnrolled, {.identity = &identity});
      allowed != S_OK) {
    return SendOperation(connection, frame.opcode, frame.requestId, Failure(allowed));
  }
  OperationReply r;
  r.identity = identity;
  for (const auto& unit : scheduler_.Units()) {
    if (unit->systemDatabase != nullptr &&
        !unit->systemDatabase->store->Records(identity, WINBIO_SUBTYPE_ANY).empty()) {
      r.flag = true;
    }
  }
  SendOperation(connection, frame.opcode, frame.requestId, r);
}

void RequestDispatch::HandleSessionOp(Connection& connection, Session& session,
                                      const Frame& frame) {
  const auto reply = [&](const OperationReply& r) {
    SendOperation(connection, frame.opcode, frame.requestId, r);
  };
  if (session.pending != Pending::kNone) {
    return reply(Failure(WINBIO_E_SESSION_BUSY));
  }
  switch (static_cast<Op>(frame.opcode)) {
    case Op::kIdentify:
      return scheduler_.Start(session, Pending::kIdentify, frame.opcode, frame.requestId);
    case Op::kLocateSensor:
      return scheduler_.Start(session, Pending::kLocate, frame.opcode, frame.requestId);
    case Op::kVerify: {
      const VerifyRequest request = *DecodeVerify(frame.payload);
      if (!CanonicalIdentity(request.identity)) {
        return reply(Failure(E_INVALIDARG));
      }
      if (!ValidFinger(request.subFactor) && request.subFactor != WINBIO_SUBTYPE_ANY) {
        return reply(Failure(WINBIO_E_INVALID_SUBFACTOR));
      }
      session.verify = request;
      return scheduler_.Start(session, Pending::kVerify, frame.opcode, frame.requestId);
    }
    case Op::kCaptureSample: {
      const CaptureSampleRequest request = *DecodeCaptureSample(frame.payload);
      if (const HRESULT allowed =
              Decide(CallerOf(connection), Action::kCaptureRaw, {.sessionFlags = session.flags});
          allowed != S_OK) {
        return reply(Failure(allowed));
      }
      if ((request.flags & WINBIO_DATA_FLAG_RAW) == 0) {
        return reply(Failure(WINBIO_E_UNSUPPORTED_DATA_FORMAT));
      }
      session.capture = request;
      return scheduler_.Start(session, Pending::kCaptureSample, frame.opcode, frame.requestId);
    }
    case Op::kEnrollBegin:
      return reply(enrollment_.Begin(session, *DecodeEnrollBegin(frame.payload)));
    case Op::kEnrollCapture:
      if (const HRESULT ready = enrollment_.CanCapture(session); ready != S_OK) {
        return reply(Failure(ready));
      }
      return scheduler_.Start(session, Pending::kEnrollCapture, frame.opcode, frame.requestId);
    case Op::kEnrollCommit:
      return reply(enrollment_.Commit(session));
    case Op::kEnrollDiscard:
      return reply(enrollment_.Discard(session));
    case Op::kDeleteTemplate:
      return reply(DeleteTemplate(connection, session, *DecodeDeleteTemplate(frame.payload)));
    case Op::kEnumEnrollments:
      return reply(EnumEnrollments(connection, session, *DecodeEnumEnrollments(frame.payload)));
    case Op::kGetProperty:
      return reply(GetProperty(session, *DecodeGetProperty(frame.payload)));
    case Op::kSetProperty:
      return reply(SetProperty(session, *DecodeSetProperty(frame.payload)));
    case Op::kEnrollSelect:
      return reply(enrollment_.Select(session, *DecodeU64(frame.payload)));
    case Op::kLockUnit:
    case Op::kUnlockUnit:
      return reply(sessions_.LockUnit(session, *DecodeU32(frame.payload),
                                      static_cast<Op>(frame.opcode) == Op::kLockUnit));
    case Op::kControlUnit:
      return reply(ControlUnit(session, *DecodeControlUnit(frame.payload)));
    default:
      return reply(Failure(E_NOTIMPL));
  }
}

OperationReply RequestDispatch::DeleteTemplate(Connection& connection, Session& session,
                                               const DeleteTemplateRequest& request) {
  Unit* unit = scheduler_.Find(request.unitId);
  if (unit == nullptr || !sessions_.InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (!CanonicalIdentity(request.identity)) {
    return Failure(E_INVALIDARG);
  }
  if (!ValidFinger(request.subFactor) && request.subFactor != WINBIO_SUBTYPE_ANY) {
    return Failure(WINBIO_E_INVALID_SUBFACTOR);
  }
  const Caller caller = CallerOf(connection);
  if (const HRESULT allowed =
          Decide(caller, Action::kDeleteTemplates, {.identity = &request.identity});
      allowed != S_OK) {
    return Failure(allowed);
  }
  Database* db = sessions_.DatabaseFor(session, *unit);
  if (db == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  const std::vector<TemplateRecord> records =
      db->store->Records(request.identity, request.subFactor);
  if (records.empty()) {
    return Failure(WINBIO_E_DATABASE_NO_SUCH_RECORD);
  }
  if (const HRESULT allowed = Decide(caller, Action::kDeleteTemplates,
                                     {.identity = &request.identity, .records = &records});
      allowed != S_OK) {
    return Failure(allowed);
  }
  // What a reader may keep of them on the device goes too.
  std::vector<std::vector<std::uint8_t>> forgotten;
  for (const StoredTemplate& stored : *db->store->Gallery()) {
    if (SameIdentity(stored.record.identity, request.identity) &&
        (request.subFactor == WINBIO_SUBTYPE_ANY || stored.record.subFactor == request.subFactor)) {
      forgotten.push_back(stored.data);
    }
  }
  if (db->store->Delete(request.identity, request.subFactor) < 0) {
    return Failure(WINBIO_E_DATABASE_WRITE_ERROR);
  }
  if (!forgotten.empty()) {
    unit->adapters->Forget(std::move(forgotten));
  }
  OperationReply r;
  r.unitId = unit->id;
  r.identity = request.identity;
  r.subFactor = request.subFactor;
  return r;
}

OperationReply RequestDispatch::EnumEnrollments(Connection& connection, Session& session,
                                                const EnumEnrollmentsRequest& request) {
  Unit* unit = scheduler_.Find(request.unitId);
  if (unit == nullptr || !sessions_.InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (!CanonicalIdentity(request.identity)) {
    return Failure(E_INVALIDARG);
  }
  Database* db = sessions_.DatabaseFor(session, *unit);
  if (db == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  const std::vector<TemplateRecord> records =
      db->store->Records(request.identity, WINBIO_SUBTYPE_ANY);
  if (const HRESULT allowed = Decide(CallerOf(connection), Action::kListEnrollments,
                                     {.identity = &request.identity, .records = &records});
      allowed != S_OK) {
    return Failure(allowed);
  }
  OperationReply r;
  for (const TemplateRecord& record : records) {
    r.bytes.push_back(record.subFactor);
  }
  if (r.bytes.empty()) {
    return Failure(WINBIO_E_UNKNOWN_ID);
  }
  r.unitId = unit->id;
  r.identity = request.identity;
  return r;
}

OperationReply RequestDispatch::GetProperty(Session& session, const GetPropertyRequest& request) {
  if (request.type != WINBIO_PROPERTY_TYPE_UNIT) {
    return Failure(WINBIO_E_INVALID_PROPERTY_TYPE);
  }
  if (request.id != WINBIO_PROPERTY_SAMPLE_HINT) {
    return Failure(WINBIO_E_INVALID_PROPERTY_ID);
  }
  if (request.hasIdentity || request.subFactor != WINBIO_SUBTYPE_NO_INFORMATION) {
    return Failure(E_INVALIDARG);  // unit properties belong to no identity or finger
  }
  Unit* unit = scheduler_.Find(request.unitId);
  if (unit == nullptr || !sessions_.InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  OperationReply r;
  r.unitId = unit->id;
  const ULONG hint = unit->adapters->SampleHint();
  r.bytes = Bytes(&hint, 1);
  return r;
}

OperationReply RequestDispatch::SetProperty(Session& session, const SetPropertyRequest& request) {
  // The same checks as a read: the one unit property there is, the sample hint, is read-only.
  const OperationReply check = GetProperty(session, request.property);
  if (check.result != S_OK) {
    return check;
  }
  return Failure(E_ACCESSDENIED);
}

OperationReply RequestDispatch::ControlUnit(Session& session, const ControlUnitRequest& request) {
  Unit* unit = scheduler_.Find(request.unitId);
  if (unit == nullptr || !sessions_.InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (request.component < WINBIO_COMPONENT_SENSOR || request.component > WINBIO_COMPONENT_STORAGE) {
    return Failure(E_INVALIDARG);
  }
  if (request.privileged) {
    if (const HRESULT allowed = Decide({session.uid, session.admin}, Action::kControlPrivileged,
                                       {.sessionFlags = session.flags});
        allowed != S_OK) {
      return Failure(allowed);
    }
  }
  const ULONG expected =
      request.privileged ? WBIO_CONTROL_DISCARD_TOUCHES : WBIO_CONTROL_QUEUED_TOUCHES;
  TouchSensor* sensor = unit->adapters->Touch();
  if (request.component != WINBIO_COMPONENT_SENSOR || request.controlCode != expected ||
      sensor == nullptr) {
    return Failure(WINBIO_E_INVALID_CONTROL_CODE);
  }
  if (request.receiveCapacity < sizeof(ULONG)) {
    return Failure(E_INVALIDARG);
  }
  const ULONG count = static_cast<ULONG>(request.privileged ? sensor->Discard() : sensor->Queued());
  OperationReply r;
  r.unitId = unit->id;
  r.rejectDetail = S_OK;  // the component's own status
  r.bytes = Bytes(&count, 1);
  return r;
}

void RequestDispatch::ReportUnclaimed(Session& session, Unit& unit, const UnitResult& result) {
  Connection* connection = connections_.Find(session.monitorConnection);
  if (connection == nullptr) {
    return;
  }
  const bool good = result.result != WINBIO_E_BAD_CAPTURE;
  EventMessage message;
  if (result.result == WINBIO_E_DEVICE_FAILURE) {
    if ((session.monitorMask & WINBIO_EVENT_ERROR) == 0) {
      return;
    }
    message.event.Type = WINBIO_EVENT_ERROR;
    message.event.Parameters.Error.ErrorCode = result.result;
  } else if ((session.monitorMask & WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY) != 0 && good) {
    message.event.Type = WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY;
    message.event.Parameters.UnclaimedIdentify.UnitId = unit.id;
    if (result.match) {
      message.event.Parameters.UnclaimedIdentify.Identity = result.match->identity;
      message.event.Parameters.UnclaimedIdentify.SubFactor = result.match->subFactor;
    }
  } else if ((session.monitorMask & WINBIO_EVENT_FP_UNCLAIMED) != 0) {
    message.event.Type = WINBIO_EVENT_FP_UNCLAIMED;
    message.event.Parameters.Unclaimed.UnitId = unit.id;
    message.event.Parameters.Unclaimed.RejectDetail = good ? 0 : result.rejectDetail;
  } else {
    return;  // a bad touch, and the monitor asked only for identified ones
  }
  Writer w;
  Encode(w, message);
  connections_.Send(*connection, static_cast<std::uint16_t>(Op::kEvent), 0, w.Data());
}

void RequestDispatch::Complete(Session& session, Unit& unit, const UnitResult& result) {
  const Pending kind = session.pending;
  session.pending = Pending::kNone;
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
    case Pending::kNone:
      return;
  }
  Answer(session, r);
}

}  // namespace wyn::service
